// Test helper: the built `vlqzctl webhook-sink` as a child process on a free
// port, with its printed requests parsed back. Every wait is bounded.
#ifndef VLQZ_TOOLS_VLQZCTL_WEBHOOK_SINK_SINK_PROCESS_FOR_TEST_H_
#define VLQZ_TOOLS_VLQZCTL_WEBHOOK_SINK_SINK_PROCESS_FOR_TEST_H_

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/process.h"

extern char** environ;

namespace vlqz::testing {

inline std::filesystem::path VlqzctlPath() { return BinDir() / "vlqzctl"; }

struct SinkRequest {
  std::string request_line;  // "POST /hook HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int answered = 0;       // the status the sink answers with; 0 when it drops the request
  std::string signature;  // "valid", "invalid" or "missing" with --secret; else empty

  // The value of the first header of that name (any case); nullopt if absent.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(),
                                                [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    return std::nullopt;
  }
};

class SinkProcess {
 public:
  // Starts `vlqzctl webhook-sink --port 0 ARGS...` and waits for its
  // "listening" line. Throws when it does not come.
  explicit SinkProcess(std::vector<std::string> args) {
    std::vector<std::string> words{VlqzctlPath().string(), "webhook-sink", "--port", "0"};
    words.insert(words.end(), args.begin(), args.end());
    Spawn(words);
    auto line = NextLine();
    auto at = line ? line->find("://127.0.0.1:") : std::string::npos;
    if (at == std::string::npos) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      ::close(out_);
      throw std::runtime_error("webhook-sink did not start");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(at + 13)));
  }
  ~SinkProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  SinkProcess(const SinkProcess&) = delete;
  SinkProcess& operator=(const SinkProcess&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& scheme, const std::string& path = "/hook") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The next request the sink printed; nullopt when
  // none comes within `timeout` or the sink exited.
  std::optional<SinkRequest> NextRequest(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::string> line;
    do {
      line = NextLine(deadline);
      if (!line) return std::nullopt;
      if (line->rfind("--- TLS handshake ", 0) == 0) ++handshakes_;
    } while (line->rfind("--- request ", 0) != 0);
    SinkRequest request;
    if (!(line = NextLine(deadline))) return std::nullopt;
    request.request_line = *line;
    for (;;) {
      if (!(line = NextLine(deadline))) return std::nullopt;
      if (line->empty()) break;
      auto colon = line->find(": ");
      request.headers.emplace_back(line->substr(0, colon), colon == std::string::npos ? "" : line->substr(colon + 2));
    }
    std::size_t length = 0;
    if (auto value = request.Header("Content-Length")) length = std::stoul(*value);
    if (!Fill(length + 1, deadline)) return std::nullopt;  // body and its newline
    request.body = buffer_.substr(0, length);
    buffer_.erase(0, length + 1);
    if (!(line = NextLine(deadline))) return std::nullopt;
    if (line->rfind("--- signature ", 0) == 0) {
      request.signature = line->substr(14);
      if (!(line = NextLine(deadline))) return std::nullopt;
    }
    if (*line == "--- dropped without an answer") return request;  // answered stays 0
    if (line->rfind("--- answering ", 0) != 0) return std::nullopt;
    request.answered = std::stoi(line->substr(14));
    return request;
  }

  // The TLS handshakes seen so far, up to the last request read.
  int Handshakes() const { return handshakes_; }

  // Waits for the sink to exit (after --count) and returns its exit status;
  // -1 when it is still running after `timeout`.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      ::poll(nullptr, 0, 20);
    }
    return -1;
  }

  // Everything printed from now until the sink exits (bounded).
  std::string RestOfOutput(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Read(deadline)) {
    }
    return std::exchange(buffer_, "");
  }

 private:
  using Deadline = std::chrono::steady_clock::time_point;

  void Spawn(std::vector<std::string>& words) {
    try {
      out_ = SpawnWithStdoutPipe(words, pid_);
    } catch (...) {
      pid_ = -1;
      throw;
    }
  }

  // Reads one chunk; false at end of output or at the deadline.
  bool Read(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  bool Fill(std::size_t size, Deadline deadline) {
    while (buffer_.size() < size)
      if (!Read(deadline)) return false;
    return true;
  }

  std::optional<std::string> NextLine(Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10)) {
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (!Read(deadline)) return std::nullopt;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::uint16_t port_ = 0;
  std::string buffer_;
  int handshakes_ = 0;
};

}  // namespace vlqz::testing

#endif  // VLQZ_TOOLS_VLQZCTL_WEBHOOK_SINK_SINK_PROCESS_FOR_TEST_H_
