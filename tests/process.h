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

#include <sys/types.h>

namespace vlqz::testing {

// The built executables: VLQZ_BIN_DIR, else "bin" in the working folder.
// Inline, so headers of other modules' tests can use it without the library.
inline std::filesystem::path BinDir() {
  if (const char* dir = std::getenv("VLQZ_BIN_DIR")) return dir;
  return std::filesystem::current_path() / "bin";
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

// A TCP port that was free a moment ago.
unsigned short FreePort();
// True once something accepts connections on 127.0.0.1:port (bounded wait).
bool WaitForPort(unsigned short port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vlqz::testing

#endif  // VLQZ_TESTS_PROCESS_H_
