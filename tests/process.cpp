#include "tests/process.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlqz::testing {

namespace fs = std::filesystem;

namespace {
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Processes are started from several threads of a test at once: each gets
// its own output files.
std::atomic<int> counter{0};
}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  // The process id keeps test programs running at the same time apart, the counter the children
  // within one, as in "4242-1".
  std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
  out_ = fs::temp_directory_path() / ("vlqz-proc-" + tag + ".out");
  err_ = fs::temp_directory_path() / ("vlqz-proc-" + tag + ".err");
  fs::path exe = program.find('/') == std::string::npos ? BinDir() / program : fs::path(program);
  pid_ = ::fork();
  // The child must leave this branch through execv or _exit. When execv fails, 127 reaches Wait as
  // an ordinary exit status, and _exit skips the exit handlers inherited from the test.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    std::string exe_s = exe.string();
    argv.push_back(exe_s.data());
    // execv wants mutable char pointers. argv points into these strings, so the vector must not
    // change once they are taken.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe_s.c_str(), argv.data());
    ::_exit(127);
  }
}

Process::~Process() {
  // After a reap the system may reuse the pid, so a recorded exit must prevent the kill.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove(out_, ec);
  fs::remove(err_, ec);
}

int Process::Wait(std::chrono::milliseconds timeout) {
  if (exited_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Recording the killed child as exited makes later Wait calls return -1 at once.
  exited_ = true;
  status_ = -1;
  return -1;
}

void Process::Signal(int sig) {
  if (!exited_) ::kill(pid_, sig);
}

bool Process::Running() {
  if (exited_) return false;
  int st = 0;
  // A stopped child still counts as running, because waitpid is not asked to report stops.
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    exited_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::string Process::Stdout() const { return Slurp(out_); }
std::string Process::Stderr() const { return Slurp(err_); }

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, std::string* out, std::string* err) {
  Process p(program, args, env);
  int status = p.Wait(std::chrono::seconds(60));
  if (out) *out = p.Stdout();
  if (err) *err = p.Stderr();
  return status;
}

namespace {
// Ports the kernel hands out for outgoing connections (and for bind to port
// 0) come from this range; a port picked inside it can be taken by any
// client socket of a parallel test before the service binds it.
int EphemeralLow() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768;
  in >> low;
  return low;
}

bool Bindable(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Claims `port` for this process among every test process on the machine: an
// advisory lock on a file named after it, held as long as the returned
// descriptor is open (the kernel drops it when the process ends, after a
// crash too). -1 when another process holds it.
int Claim(unsigned short port) {
  static const fs::path dir = fs::temp_directory_path() / "vlqz-test-ports";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path file = dir / std::to_string(port);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

unsigned short FreePort() {
  // Tests run side by side in separate processes, so "free a moment ago" is
  // not enough: pick below the ephemeral range, where no client socket lands,
  // and claim the port so no other test process picks it too.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  static std::mt19937 random(std::random_device{}());
  const int top = std::min(EphemeralLow(), 65536) - 1;
  const int bottom = top > 12000 ? 10000 : 1024;
  std::uniform_int_distribution<int> pick(bottom, top);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<unsigned short>(pick(random));
    const int claim = Claim(port);
    if (claim < 0) continue;
    if (Bindable(port)) return port;  // the claim stays open until the process ends
    ::close(claim);
  }
  // A machine with no room below its ephemeral range: the kernel's choice.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool WaitForPort(unsigned short port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try takes a new socket, as one whose connect failed cannot portably be reused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  // Stepping by one finds "aa" twice in "aaa".
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

bool WaitForLog(Process& process, const std::string& text, int times, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Counts from the child's start, not from this call, so earlier matches count towards `times`.
    if (Count(process.Stderr(), text) >= times) return true;
    if (!process.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace vlqz::testing
