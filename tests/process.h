// Test helper: runs one of the built executables as a child process with
// its own environment, output captured to files.
#ifndef VLQZ_TESTS_PROCESS_H_
#define VLQZ_TESTS_PROCESS_H_

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>
#include <stdexcept>

extern char** environ;

namespace vlqz::testing {

// The built executables: VLQZ_BIN_DIR, else "bin" in the working folder.
// Inline, so headers of other modules' tests can use it without the library.
inline std::filesystem::path BinDir() {
  if (const char* dir = std::getenv("VLQZ_BIN_DIR")) return dir;
  return std::filesystem::current_path() / "bin";
}

// Starts words[0] with the other words as arguments and its stdout on a
// pipe, for tests that read a child's output while it runs. Returns the
// pipe's read end; `pid` receives the child.
inline int SpawnWithStdoutPipe(std::vector<std::string> words, pid_t& pid) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + words[0]);
  }
  return out[0];
}

class Process {
 public:
  // Starts `program` (a name in BinDir or a path) with `args`; `env` entries
  // are added to (or replace) the test's own environment.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {});
  ~Process();  // kills a child still running

  // Waits for the exit; returns the exit status, or -1 when it did not end in
  // time (the child is then killed), or 128 + signal.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Signal(int sig);
  bool Running();
  std::string Stdout() const;
  std::string Stderr() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool exited_ = false;
  std::filesystem::path out_, err_;
};

// Runs to completion; returns the exit status and fills the outputs.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, std::string* out = nullptr, std::string* err = nullptr);

// A TCP port that is free and that no other test process on this machine is
// given (below the kernel's ephemeral range, claimed until this process ends).
unsigned short FreePort();
// True once something accepts connections on 127.0.0.1:port (bounded wait).
bool WaitForPort(unsigned short port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// How often `needle` occurs in `haystack` (overlapping occurrences too).
int Count(const std::string& haystack, const std::string& needle);
// Waits (bounded) until the process's standard error holds `text` at least
// `times` times; false at the time-out or when the process ended first.
bool WaitForLog(Process& process, const std::string& text, int times = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vlqz::testing

#endif  // VLQZ_TESTS_PROCESS_H_
