/*
 * Starts the opener through two forks: the child exits at once and is reaped here, while the
 * grandchild, now orphaned, becomes the opener.
 */
#include "host/gui/open_folder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <system_error>

namespace vlqz::gui {

bool OpenFolder(const std::filesystem::path& folder, const std::string& opener) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) return false;

  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec) without a byte.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;

  // Built before the fork, so the child need not allocate it.
  const std::string path = folder.string();
  pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    // A failed second fork reaches the parent as exit status 127.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 127 : 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
    }
    char* argv[] = {const_cast<char*>(opener.c_str()), const_cast<char*>(path.c_str()), nullptr};
    ::execvp(argv[0], argv);
    int error = errno;
    [[maybe_unused]] auto n = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t n;
  // Blocks until the last write end closes, so the parent must close its own first. A successful
  // exec gives n == 0; a failed one delivers the errno, so n is sizeof(int).
  while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

}  // namespace vlqz::gui
