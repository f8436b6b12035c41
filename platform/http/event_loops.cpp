#include "platform/http/event_loops.h"

#include <exception>
#include <limits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/log/log.h"

namespace vlqz::http {

namespace {

// What a thread whose loop was taken over during its inline handler still
// owes the loop: the handler's continuation, posted once the thread is out
// of the loop's call stack (a post from inside it would wait in this
// thread's private queue, which the new loop thread does not see).
struct OwedContinuation {
  boost::asio::io_context* ioc = nullptr;
  std::function<void()> then;
};
thread_local OwedContinuation t_hand_over;

// The inline handler running on this thread, for ReleaseEventLoop().
struct InlineRun {
  EventLoops* owner = nullptr;
  std::size_t loop = 0;
  std::uint64_t begun = 0;
  bool released = false;
};
thread_local InlineRun* t_inline = nullptr;

}  // namespace

void ReleaseEventLoop() {
  InlineRun* run = t_inline;
  if (run == nullptr || run->released) return;
  run->released = true;
  run->owner->HandOver(*run->owner->loops_[run->loop], run->begun);
}

EventLoops::EventLoops(std::size_t count, std::chrono::milliseconds hand_over_after, std::size_t spare)
    : hand_over_after_(hand_over_after), threads_(std::numeric_limits<std::size_t>::max(), spare) {
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
    loops_.push_back(std::make_unique<Loop>());
    // A loop's reactor (its epoll, wake-up and timer descriptors) is made
    // with the first I/O object; made now, not at the loop's first
    // connection, which may come when the process has run out of them.
    boost::asio::steady_timer make_reactor(loops_.back()->ioc);
  }
}

EventLoops::~EventLoops() { Stop(); }

void EventLoops::Start() {
  {
    std::lock_guard lock(watch_mutex_);
    stopping_ = false;
  }
  threads_.Start();
  for (auto& loop : loops_) {
    loop->ioc.restart();
    loop->work.emplace(loop->ioc.get_executor());
    threads_.Submit([this, l = loop.get()] { Run(*l); });
  }
  watcher_ = std::thread([this] { Watch(); });
}

void EventLoops::Stop() {
  {
    std::lock_guard lock(watch_mutex_);
    stopping_ = true;
  }
  watch_cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->ioc.stop();
  }
  threads_.Stop();
}

std::size_t EventLoops::Pick() const {
  auto load = [this](std::size_t i) {
    const Loop& loop = *loops_[i];
    std::size_t n = loop.connections.load(std::memory_order_relaxed);
    if (loop.inline_seq.load(std::memory_order_relaxed) & 1) n += std::numeric_limits<std::size_t>::max() / 2;
    return n;
  };
  std::size_t best = 0;
  std::size_t best_load = load(0);
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    if (const std::size_t n = load(i); n < best_load) {
      best = i;
      best_load = n;
    }
  }
  // The first loop accepts: a connection it keeps needs no hand-off. It keeps
  // one while it has at most one more than the least loaded loop, so that a
  // client reconnecting before its last connection ended stays there.
  return load(0) <= best_load + 1 ? 0 : best;
}

void EventLoops::RunInline(std::size_t index, const std::function<std::function<void()>()>& work) {
  Loop& loop = *loops_[index];
  const std::uint64_t begun = loop.inline_seq.fetch_add(1) + 1;
  if (watcher_parked_.load()) WakeWatcher();
  InlineRun run{this, index, begun};
  InlineRun* outer = std::exchange(t_inline, &run);
  // True when this thread still runs the loop; else it leaves the loop, to
  // which it owes `continuation`.
  auto end = [&](std::function<void()>& continuation) {
    t_inline = outer;
    std::uint64_t expected = begun;
    if (loop.inline_seq.compare_exchange_strong(expected, begun + 1)) return true;
    t_hand_over = {&loop.ioc, std::move(continuation)};
    return false;
  };
  std::function<void()> then;
  try {
    then = work();
  } catch (...) {
    end(then);
    throw;
  }
  if (end(then)) then();
}

bool EventLoops::HandOver(Loop& loop, std::uint64_t begun) {
  if (!loop.inline_seq.compare_exchange_strong(begun, begun + 1)) return false;
  threads_.Submit([this, l = &loop] { Run(*l); });
  return true;
}

// One thread's turn at running a loop: until the loop stops, or until the
// loop is taken over while this thread runs a handler.
void EventLoops::Run(Loop& loop) {
  for (;;) {
    try {
      if (loop.ioc.run_one() == 0) return;  // stopped
    } catch (const std::exception& e) {
      // One connection's failure (memory, say) must not end the loop.
      log::Warning("HTTP server: a connection failed", e.what());
    }
    if (t_hand_over.ioc) {
      OwedContinuation left = std::move(t_hand_over);
      t_hand_over = {};
      if (left.then) boost::asio::post(*left.ioc, std::move(left.then));
      return;
    }
  }
}

void EventLoops::WakeWatcher() {
  {
    std::lock_guard lock(watch_mutex_);
    watcher_parked_ = false;
  }
  watch_cv_.notify_one();
}

void EventLoops::Watch() {
  // No look yet: a handler is only handed over once two looks found it.
  std::vector<std::uint64_t> seen(loops_.size(), std::numeric_limits<std::uint64_t>::max());
  std::unique_lock lock(watch_mutex_);
  while (!stopping_) {
    bool active = false;
    for (std::size_t i = 0; i < loops_.size(); ++i) {
      Loop& loop = *loops_[i];
      std::uint64_t now = loop.inline_seq.load();
      // The same handler as at the last look still holds the loop.
      if (now == seen[i] && (now & 1) && HandOver(loop, now)) now += 1;
      if (now != seen[i] || (now & 1)) active = true;
      seen[i] = now;
    }
    if (active) {
      watch_cv_.wait_for(lock, hand_over_after_);
      continue;
    }
    // No handler ran inline for a whole period: sleep until one starts.
    // RunInline moves a counter on before it reads the flag, this thread
    // sets the flag before it reads the counters again: one of the two sees
    // the other.
    watcher_parked_ = true;
    bool moved = false;
    for (std::size_t i = 0; i < loops_.size(); ++i) moved = moved || loops_[i]->inline_seq.load() != seen[i];
    if (moved) {
      watcher_parked_ = false;
      continue;
    }
    watch_cv_.wait(lock, [this] { return !watcher_parked_ || stopping_; });
  }
}

}  // namespace vlqz::http
