// The HTTP server's event loops: `count` io_contexts, each run by exactly one
// thread at a time, so that a connection's reads, handshake, handler and
// writes follow each other on one thread without a hand-off or a strand.
//
// A request's handler runs on the loop thread that read it (RunInline): the
// cheapest path for the short requests that are the rule. While it runs, the
// loop serves nobody else, so a watcher looks at the loops every
// `hand_over_after`: a handler still running inline since its last look (so
// for one to two periods) gets its loop taken over by another thread, which
// runs the loop from then on. The long handler's thread finishes its request,
// hands the request's continuation to the loop and leaves it. A slow handler
// therefore delays the other connections of its loop by two periods at most.
// The watcher sleeps while no handler runs inline. A handler that knows it
// will wait for long (event_loop_release.h) gives its loop away at once.
//
// Threads come from an unbounded pool: one per loop, plus one per loop taken
// over while its old thread is still busy; threads freed that way are kept a
// while for the next take-over.
#ifndef VLQZ_PLATFORM_HTTP_EVENT_LOOPS_H_
#define VLQZ_PLATFORM_HTTP_EVENT_LOOPS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http/event_loop_release.h"
#include "platform/http/worker_pool.h"

namespace vlqz::http {

class EventLoops {
 public:
  // `spare`: threads freed by a hand-over kept idle for the next one.
  EventLoops(std::size_t count, std::chrono::milliseconds hand_over_after, std::size_t spare);
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  // Starts a thread per loop and the watcher.
  void Start();
  // Stops every loop (pending handlers are dropped) and joins every thread.
  void Stop();

  std::size_t size() const { return loops_.size(); }
  boost::asio::io_context& context(std::size_t loop) { return loops_[loop]->ioc; }

  // The loop for a new connection: the one with the fewest connections,
  // passing over loops busy with a handler; the first loop (the one that
  // accepts) while it has at most one connection more.
  std::size_t Pick() const;
  void ConnectionOpened(std::size_t loop) { loops_[loop]->connections.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed(std::size_t loop) { loops_[loop]->connections.fetch_sub(1, std::memory_order_relaxed); }

  // On the thread running `loop`, inside one of its handlers: runs `work`
  // here, then what `work` returned on the loop: at once when this thread
  // still runs the loop, else posted to it once this thread has left the
  // loop. When `work` throws, the exception goes on to the caller (and this
  // thread leaves the loop if it was taken over).
  void RunInline(std::size_t loop, const std::function<std::function<void()>()>& work);

 private:
  struct Loop {
    boost::asio::io_context ioc{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::atomic<std::size_t> connections{0};
    // Odd while a handler runs inline. Whoever moves it on from that odd
    // value, the handler's thread when done or the watcher taking the loop
    // over, decides which thread runs the loop afterwards.
    std::atomic<std::uint64_t> inline_seq{0};
  };

  friend void ReleaseEventLoop();

  void Run(Loop& loop);
  // Gives `loop` to another thread when its inline handler begun at
  // `begun` still holds it; false when it was given away already.
  bool HandOver(Loop& loop, std::uint64_t begun);
  void Watch();
  void WakeWatcher();

  const std::chrono::milliseconds hand_over_after_;
  std::vector<std::unique_ptr<Loop>> loops_;
  WorkerPool threads_;

  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  std::thread watcher_;
  bool stopping_ = false;                // watch_mutex_
  std::atomic<bool> watcher_parked_{false};
};

}  // namespace vlqz::http

#endif  // VLQZ_PLATFORM_HTTP_EVENT_LOOPS_H_
