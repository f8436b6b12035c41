// LiveSink sends lines to a live log viewer over TCP, from one background
// thread, so that writers never wait on the network.
//
// Push() only appends to a queue bounded in bytes: when a line does not fit,
// the oldest lines make room for it (a stalled viewer then sees the latest
// lines, not the earliest). Lines dropped that way are counted, and once the
// viewer takes lines again the overflow callback hears how many it missed.
// The thread connects when there is something to send (non-blocking connect,
// kConnectTimeout), at most once per kRetryInterval; while no viewer listens
// the queued lines are dropped, and a viewer that starts later receives the
// lines pushed after it appeared. A viewer that closes its end is noticed
// and reconnected to later.
#ifndef VLQZ_PLATFORM_LOG_LIVE_SINK_H_
#define VLQZ_PLATFORM_LOG_LIVE_SINK_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vlqz::log {

class LiveSink {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{200};
  static constexpr std::chrono::milliseconds kRetryInterval{1000};
  // How long Stop() keeps sending queued lines to a slow viewer.
  static constexpr std::chrono::milliseconds kDrainTimeout{1000};

  // Told, on the sink's thread and outside its lock, how many lines a full
  // queue dropped since the last call, once sending succeeds again. It may
  // push to this sink.
  using OverflowCallback = std::function<void(std::uint64_t dropped)>;

  // Starts the background thread. `host` is a numeric IPv4 or IPv6 address
  // or a host name (resolved on the background thread). `capacity_bytes`
  // bounds the queued lines with their newlines.
  LiveSink(std::string host, std::uint16_t port, std::size_t capacity_bytes, OverflowCallback on_overflow = {});
  // Stops as Stop() does.
  ~LiveSink();

  LiveSink(const LiveSink&) = delete;
  LiveSink& operator=(const LiveSink&) = delete;

  // Queues one line (a newline is added). Never blocks on the network; drops
  // the oldest lines when the queue is full (and the line itself when it
  // alone is larger than the queue).
  void Push(std::string line);

  // Sends what is queued to a connected viewer (for at most kDrainTimeout),
  // closes the connection and joins the thread. Idempotent.
  void Stop();

  // Lines dropped so far because the queue was full or no viewer listened.
  std::uint64_t dropped() const;
  // Bytes queued now.
  std::size_t queued_bytes() const;

 private:
  void Run();
  bool Connect();
  void Disconnect();
  bool PeerClosed() const;
  // Writes all of `data`; false when the connection failed or, once stopping,
  // the drain time is over.
  bool SendAll(const std::string& data);

  const std::string host_;
  const std::uint16_t port_;
  const std::size_t capacity_;
  const OverflowCallback on_overflow_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;                          // guarded by mutex_
  bool stopping_ = false;                                  // guarded by mutex_
  std::size_t queued_bytes_ = 0;                           // guarded by mutex_
  std::uint64_t dropped_ = 0;                              // guarded by mutex_
  std::uint64_t overflowed_ = 0;                           // guarded by mutex_; dropped for room, not yet told
  std::chrono::steady_clock::time_point stop_deadline_{};  // guarded by mutex_

  // Owned by the background thread.
  int fd_ = -1;
  std::chrono::steady_clock::time_point last_attempt_{};
  bool attempted_ = false;

  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace vlqz::log

#endif  // VLQZ_PLATFORM_LOG_LIVE_SINK_H_
