/*
 * Saves the state of a crashing process and turns it into a readable report in a later run.
 * Installing prepares file paths, a text header with the loaded modules and an alternate stack in
 * static buffers, because the handler may neither allocate nor take locks. When a fatal signal
 * arrives, the handler writes an info file of "name value" lines and a file of raw frame
 * addresses, then dies of the same signal. ConvertLeftDump() reads both files, moves each address
 * from the old process's module layout to the present one, and looks up its name. The info file's
 * format is thus shared between the writers and ReadInfo(), and both must change together.
 */
#include "platform/crash/fatal_signal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <boost/stacktrace.hpp>

#include "platform/crash/report_file.h"
#include "platform/crash/symbolize.h"

namespace vlqz::crash {

namespace {

// An index here is also the index of the saved action in g_previous.
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kMaxFrames = 128;

// Prepared by InstallFatalSignalHandlers, read by the handler.
char g_info_path[4096];
char g_frames_path[4096];
// Formatted at install time, since listing the modules allocates memory.
char g_header[32768];  // "version", "mode" and "module" lines
std::size_t g_header_size = 0;
// Set by the first fatal signal and not cleared again, as the process is about to die.
std::atomic<bool> g_in_handler{false};

// True while g_previous holds the actions found by the first install. It keeps a repeated install
// from saving OnFatalSignal as its own predecessor.
bool g_saved = false;
struct sigaction g_previous[std::size(kSignals)];
alignas(16) char g_alt_stack[64 * 1024];

// ---- async-signal-safe helpers -------------------------------------------

void SafeWrite(int fd, const char* data, std::size_t size) {
  // write() may take just part of the data, so the loop goes on from where it stopped.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // Gives up on any other error: a shortened dump is better than a handler that never ends.
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}
void SafeWrite(int fd, const char* text) { SafeWrite(fd, text, std::strlen(text)); }

// Fills the buffer from its end, so the digits come out in order without a second pass. 255 in
// base 16 stores 'f', 'f', 'x', '0' backwards and writes "0xff". The do loop makes zero print as
// "0". The longest 64-bit value takes 20 decimal digits, so 32 bytes suffice.
void SafeWriteNumber(int fd, std::uint64_t value, unsigned base) {
  char buf[32];
  char* p = buf + sizeof buf;
  do {
    *--p = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  if (base == 16) {
    *--p = 'x';
    *--p = '0';
  }
  SafeWrite(fd, p, static_cast<std::size_t>(buf + sizeof buf - p));
}

// ReadInfo() splits such a line at its first space, so a name must not contain one.
void SafeWriteField(int fd, const char* name, std::uint64_t value, unsigned base = 10) {
  SafeWrite(fd, name);
  SafeWrite(fd, " ");
  SafeWriteNumber(fd, value, base);
  SafeWrite(fd, "\n");
}

// Makes `signal` take its default action once the handler returns.
void DieOf(int signal) {
  // The default action has to be in place before the raise, or the pending signal would enter the
  // handler again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
  ::raise(signal);  // delivered when the handler returns (it is blocked now)
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  // The exchange lets exactly one caller through, even if two threads fault at the same moment.
  if (g_in_handler.exchange(true)) {
    // A fault while a dump is being written (here or on another thread):
    // end the process rather than risk hanging it, so it gets restarted.
    DieOf(signal);
    return;
  }
  // If the path was too long at install it is empty, the open fails and no info file is written.
  int fd = ::open(g_info_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd >= 0) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    SafeWriteField(fd, "signal", static_cast<std::uint64_t>(signal));
    SafeWriteField(fd, "time", static_cast<std::uint64_t>(now.tv_sec));
    SafeWriteField(fd, "thread", static_cast<std::uint64_t>(::syscall(SYS_gettid)));
    SafeWriteField(fd, "process", static_cast<std::uint64_t>(::getpid()));
    // Written in base 16, and ConvertLeftDump() reads it back in that base.
    SafeWriteField(fd, "address", reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
    int comm = ::open("/proc/thread-self/comm", O_RDONLY | O_CLOEXEC);
    if (comm >= 0) {
      char name[64];
      ssize_t n = ::read(comm, name, sizeof name);
      ::close(comm);
      if (n > 0) {
        SafeWrite(fd, "thread_name ");
        SafeWrite(fd, name, static_cast<std::size_t>(n));  // ends with a newline
      }
    }
    SafeWrite(fd, g_header, g_header_size);
    ::close(fd);
  }
  boost::stacktrace::safe_dump_to(1, kMaxFrames, g_frames_path);  // from the interrupted code on

  // Die of the same signal, as without this handler: the default action
  // (core, exit status) is what a supervisor expects.
  DieOf(signal);
}

// ---- module map ------------------------------------------------------------

struct Module {
  // The range is half-open: `end` is the first address past the module.
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::uintptr_t bias = 0;  // load address: file offsets are relative to it
  std::string path;
};

// Empty on failure, in which case LoadedModules() leaves the main program out.
std::string ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

std::vector<Module> LoadedModules() {
  std::vector<Module> modules;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Module m;
        m.bias = info->dlpi_addr;
        m.path = info->dlpi_name ? info->dlpi_name : "";
        // The first segment must set both bounds, as the initial start of 0 would otherwise remain
        // the lowest.
        bool any = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          // With a load address of 0x7f0000, a segment at 0x1000 of size 0x500 covers 0x7f1000 up
          // to 0x7f1500.
          std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
          std::uintptr_t to = from + ph.p_memsz;
          if (!any || from < m.start) m.start = from;
          if (!any || to > m.end) m.end = to;
          any = true;
        }
        if (any) static_cast<std::vector<Module>*>(data)->push_back(m);
        // Any other value would end the walk over the modules.
        return 0;
      },
      &modules);
  std::string exe = ExecutablePath();
  for (auto& m : modules)
    if (m.path.empty()) m.path = exe;  // the main program has no name here
  // The vDSO and similar have no file; they cannot be resolved later.
  std::erase_if(modules, [](const Module& m) { return m.path.empty() || m.path[0] != '/'; });
  return modules;
}

void CopyPath(char* out, std::size_t size, const std::filesystem::path& path) {
  std::string text = path.string();
  if (text.size() >= size) text.clear();  // too long: the handler writes nothing
  // The extra byte is the terminating null, for which the check above left room.
  std::memcpy(out, text.c_str(), text.size() + 1);
}

// ---- reading a dump ----------------------------------------------------------

struct Dump {
  std::map<std::string, std::string> fields;
  std::vector<Module> modules;
};

// A missing file gives an empty Dump, and a line without a space, such as one cut off early, is
// skipped.
Dump ReadInfo(const std::filesystem::path& file) {
  Dump dump;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string key = line.substr(0, space);
    std::string rest = line.substr(space + 1);
    if (key != "module") {
      dump.fields[key] = rest;
      continue;
    }
    std::istringstream words(rest);
    Module m;
    // Reading in hex accepts the "0x" that Hex() writes.
    words >> std::hex >> m.start >> m.end >> m.bias;
    // Skips the one space before the path. The rest is read as a whole line, so a path may contain
    // spaces.
    words.ignore(1);
    std::getline(words, m.path);
    if (words.fail() || m.path.empty()) continue;
    dump.modules.push_back(m);
  }
  return dump;
}

// Leftover bytes at the end that do not fill a pointer are ignored, and a missing file gives no
// frames.
std::vector<std::uintptr_t> ReadFrames(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uintptr_t> frames;
  for (std::size_t i = 0; i + sizeof(void*) <= bytes.size(); i += sizeof(void*)) {
    std::uintptr_t address;
    std::memcpy(&address, bytes.data() + i, sizeof address);
    if (address == 0) break;  // the dump ends with a null frame
    frames.push_back(address);
  }
  return frames;
}

std::string Hex(std::uintptr_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << value;
  return s.str();
}

// One trace line per frame, resolved through this process's copy of the
// module that held it.
std::string Resolve(const std::vector<std::uintptr_t>& frames, const std::vector<Module>& then) {
  // Libraries can load at a new address in every run, so the load addresses of this process are
  // needed too.
  std::map<std::string, std::uintptr_t> now;
  for (const auto& m : LoadedModules()) now.emplace(m.path, m.bias);
  std::string trace;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::uintptr_t address = frames[i];
    std::string where = Hex(address);
    std::string name;
    for (const auto& m : then) {
      if (address < m.start || address >= m.end) continue;
      // The offset is the same in both processes. A frame at 0x501234 with the old load address
      // 0x500000 gives 0x1234; if the module is now at 0x400000, the name is looked up at
      // 0x401234.
      std::uintptr_t offset = address - m.bias;
      where = m.path + "+" + Hex(offset);
      auto it = now.find(m.path);
      // A module that this process has not loaded leaves the name empty, and the line shows path
      // and offset alone.
      if (it != now.end()) name = FrameText(it->second + offset);
      break;
    }
    char index[32];
    std::snprintf(index, sizeof index, "%2zu# ", i);
    trace += index;
    trace += name.empty() ? where : name + " [" + where + "]";
    trace += '\n';
  }
  return trace;
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
  }
  return "signal " + std::to_string(signal);
}

// A missing, malformed or too large value counts as 0, so a damaged dump still yields a report.
std::uint64_t Number(const std::map<std::string, std::string>& fields, const std::string& key, int base = 10) {
  auto it = fields.find(key);
  if (it == fields.end()) return 0;
  try {
    return std::stoull(it->second, nullptr, base);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string Text(const std::map<std::string, std::string>& fields, const std::string& key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace

// Everything the handler reads is filled in before the signals are routed to it. Modules loaded
// after this call are not in the header, so their frames stay raw addresses.
void InstallFatalSignalHandlers(const Options& options) {
  CopyPath(g_info_path, sizeof g_info_path, options.folder / kDumpInfoName);
  CopyPath(g_frames_path, sizeof g_frames_path, options.folder / kDumpFramesName);

  std::string header = "version " + options.build_version + "\n";
  header += std::string("mode ") + (options.mode == RunMode::kService ? "service" : "interactive") + "\n";
  for (const auto& m : LoadedModules()) {
    std::string line = "module " + Hex(m.start) + " " + Hex(m.end) + " " + Hex(m.bias) + " " + m.path + "\n";
    // Stops at a whole line when the buffer is full; frames in the modules left out are shown as
    // raw addresses.
    if (header.size() + line.size() > sizeof g_header) break;
    header += line;
  }
  std::memcpy(g_header, header.data(), header.size());
  g_header_size = header.size();

  // A stack of its own, so that a stack overflow on this thread is reported.
  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  // Without SA_NODEFER the signal stays blocked while its handler runs, which DieOf() relies on.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    ::sigaction(kSignals[i], &action, g_saved ? nullptr : &g_previous[i]);
  g_saved = true;
}

void UninstallFatalSignalHandlers() {
  if (!g_saved) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  // Lets the next install save the actions it finds then.
  g_saved = false;
}

std::filesystem::path ConvertLeftDump(const std::filesystem::path& folder, std::size_t max_bytes) {
  const auto info_file = folder / kDumpInfoName;
  const auto frames_file = folder / kDumpFramesName;
  std::error_code ec;
  // Either file alone is enough. With no info file the fields read as 0 or empty, and the frames
  // cannot be assigned to modules.
  if (!std::filesystem::exists(info_file, ec) && !std::filesystem::exists(frames_file, ec)) return {};

  Dump dump = ReadInfo(info_file);
  int signal = static_cast<int>(Number(dump.fields, "signal"));
  ReportContent content;
  content.message = "Fatal signal " + SignalName(signal) + " at address " +
                    Hex(static_cast<std::uintptr_t>(Number(dump.fields, "address", 16)));
  content.error_type = SignalName(signal);
  content.time = static_cast<std::time_t>(Number(dump.fields, "time"));
  // Covers a dump that was cut off before its time was written.
  if (content.time == 0) content.time = std::time(nullptr);
  content.thread = Number(dump.fields, "thread");
  content.thread_name = Text(dump.fields, "thread_name");
  content.process = static_cast<long>(Number(dump.fields, "process"));
  content.build_version = Text(dump.fields, "version");
  content.run_mode = Text(dump.fields, "mode");
  content.stack_trace = Resolve(ReadFrames(frames_file), dump.modules);

  auto path = WriteReportFile(folder, content.time, FormatReport(content), max_bytes);
  // Removed after the write, so a crash during conversion does not lose the dump. Both go whatever
  // path came back, so one dump is not converted again at every start.
  std::filesystem::remove(info_file, ec);
  std::filesystem::remove(frames_file, ec);
  return path;
}

}  // namespace vlqz::crash
