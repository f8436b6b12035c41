// Test helper: a TCP listener on 127.0.0.1 (a free port) that plays the live
// viewer. Single-threaded: NextLine() accepts and reads while it waits.
#ifndef VLQZ_PLATFORM_LOG_LINE_LISTENER_FOR_TEST_H_
#define VLQZ_PLATFORM_LOG_LINE_LISTENER_FOR_TEST_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlqz::log::testing {

class LineListener {
 public:
  // Binds a free port. Without `listen_now` connections are refused until
  // Listen(), yet the port stays reserved.
  explicit LineListener(bool listen_now = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("test listener: bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listen_now) Listen();
  }
  ~LineListener() {
    CloseConnections();
    ::close(fd_);
  }
  LineListener(const LineListener&) = delete;
  LineListener& operator=(const LineListener&) = delete;

  std::uint16_t port() const { return port_; }
  void Listen() { ::listen(fd_, 16); }

  // Drops every accepted connection (the viewer "closes").
  void CloseConnections() {
    for (auto& c : clients_)
      if (c.fd >= 0) ::close(c.fd);
    clients_.clear();
  }

  // The next complete line (without newline) from any connection, or nothing
  // once `timeout` has passed.
  std::optional<std::string> NextLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto& c : clients_) {
        auto nl = c.buffer.find('\n');
        if (nl != std::string::npos) {
          std::string line = c.buffer.substr(0, nl);
          c.buffer.erase(0, nl + 1);
          return line;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      std::vector<Client*> polled;
      for (auto& c : clients_) {
        if (c.fd < 0) continue;
        fds.push_back({c.fd, POLLIN, 0});
        polled.push_back(&c);
      }
      if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n > 0) {
          polled[i - 1]->buffer.append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(polled[i - 1]->fd);
          polled[i - 1]->fd = -1;
        }
      }
      if (fds[0].revents & POLLIN) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          clients_.push_back({client, {}});
          ++accepted_;
        }
      }
    }
  }

  // Connections accepted so far, closed ones included.
  std::size_t accepted() const { return accepted_; }

 private:
  struct Client {
    int fd;
    std::string buffer;
  };
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<Client> clients_;
  std::size_t accepted_ = 0;
};

}  // namespace vlqz::log::testing

#endif  // VLQZ_PLATFORM_LOG_LINE_LISTENER_FOR_TEST_H_
