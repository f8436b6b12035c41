#include "platform/log/live_sink.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace vlqz::log {

namespace {
using Clock = std::chrono::steady_clock;

int Millis(std::chrono::milliseconds ms) { return static_cast<int>(ms.count()); }

// Connects a non-blocking socket to `ai`, waiting at most `timeout`.
// Returns the socket or -1.
int ConnectOne(const addrinfo* ai, std::chrono::milliseconds timeout) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, Millis(timeout));
    } while (n < 0 && errno == EINTR);
    int error = 0;
    socklen_t len = sizeof error;
    if (n == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) return fd;
  }
  ::close(fd);
  return -1;
}
}  // namespace

LiveSink::LiveSink(std::string host, std::uint16_t port, std::size_t capacity_bytes, OverflowCallback on_overflow)
    : host_(std::move(host)),
      port_(port),
      capacity_(capacity_bytes == 0 ? 1 : capacity_bytes),
      on_overflow_(std::move(on_overflow)) {
  thread_ = std::thread([this] { Run(); });
}

LiveSink::~LiveSink() { Stop(); }

void LiveSink::Push(std::string line) {
  line += '\n';
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || line.size() > capacity_) {
      ++dropped_;
      if (!stopping_) ++overflowed_;
      return;
    }
    while (!queue_.empty() && queued_bytes_ + line.size() > capacity_) {
      queued_bytes_ -= queue_.front().size();
      queue_.pop_front();
      ++dropped_;
      ++overflowed_;
    }
    was_empty = queue_.empty();
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
  }
  // The thread waits for lines only while the queue is empty; with lines
  // already queued it is sending or waiting for its next connection attempt,
  // and waking it per line would only cost a context switch.
  if (was_empty) wake_.notify_one();
}

void LiveSink::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      stop_deadline_ = Clock::now() + kDrainTimeout;
    }
  }
  wake_.notify_one();
  std::lock_guard join_lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

std::uint64_t LiveSink::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::size_t LiveSink::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

void LiveSink::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping with nothing left to send

    if (fd_ >= 0 && PeerClosed()) Disconnect();
    if (fd_ < 0) {
      const bool retry_due = !attempted_ || Clock::now() - last_attempt_ >= kRetryInterval;
      if (stopping_ && !retry_due) {
        // No viewer: what is left is dropped rather than delaying the stop.
        dropped_ += queue_.size();
        queue_.clear();
        queued_bytes_ = 0;
        break;
      }
      if (!retry_due) {
        // Keep the lines (bounded) until the next attempt is due.
        wake_.wait_until(lock, last_attempt_ + kRetryInterval, [this] { return stopping_; });
        continue;
      }
      lock.unlock();
      bool connected = Connect();
      lock.lock();
      if (!connected) {
        dropped_ += queue_.size();
        queue_.clear();
        queued_bytes_ = 0;
        continue;
      }
    }

    std::deque<std::string> batch;
    batch.swap(queue_);
    std::string data;
    data.reserve(queued_bytes_);
    queued_bytes_ = 0;
    lock.unlock();
    for (auto& line : batch) {
      data += line;
      std::string().swap(line);  // the batch is held once, as `data`
    }
    batch.clear();
    const bool sent = SendAll(data);
    if (!sent) Disconnect();  // this batch is lost with the viewer
    std::string().swap(data);
    lock.lock();
    // Lines went out: the viewer keeps up again. Tell it what it missed.
    if (sent && overflowed_ > 0 && on_overflow_ && !stopping_) {
      const std::uint64_t missed = std::exchange(overflowed_, 0);
      lock.unlock();
      on_overflow_(missed);
      lock.lock();
    }
  }
  lock.unlock();
  Disconnect();
}

bool LiveSink::Connect() {
  attempted_ = true;
  last_attempt_ = Clock::now();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &list) != 0) return false;
  for (const addrinfo* ai = list; ai != nullptr && fd_ < 0; ai = ai->ai_next) fd_ = ConnectOne(ai, kConnectTimeout);
  ::freeaddrinfo(list);
  return fd_ >= 0;
}

void LiveSink::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LiveSink::PeerClosed() const {
  // The viewer never sends; a readable or hung-up socket means it went away.
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  char buf[256];
  ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool LiveSink::SendAll(const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A slow viewer: wait, but give up once a stop's drain time is over.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, Millis(kConnectTimeout)) < 0 && errno != EINTR) return false;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      std::lock_guard lock(mutex_);
      if (stopping_ && Clock::now() > stop_deadline_) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace vlqz::log
