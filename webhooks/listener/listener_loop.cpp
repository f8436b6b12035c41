/*
 * Runs queued tasks and two timers on one thread. Callers change the queue, the timer flags and
 * due times under mutex_ and then notify wake_, and Run looks at them again after each wake-up.
 * Run releases the mutex around each handler, so a task or tick may itself call Post or switch the
 * timers.
 */
#include "webhooks/listener/listener_loop.h"

#include <algorithm>

namespace vlqz::webhooks {

ListenerLoop::ListenerLoop(std::chrono::milliseconds check_interval, std::chrono::milliseconds reconnect_interval)
    : check_interval_(check_interval), reconnect_interval_(reconnect_interval) {}

ListenerLoop::~ListenerLoop() { Stop(); }

// The handlers are stored before the thread exists, so Run reads them without the lock. Call it
// once: assigning over a running std::thread ends the process.
void ListenerLoop::Start(std::function<void()> on_check, std::function<void()> on_reconnect) {
  on_check_ = std::move(on_check);
  on_reconnect_ = std::move(on_reconnect);
  thread_ = std::thread([this] { Run(); });
}

void ListenerLoop::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void ListenerLoop::SetCheckTimer(bool on) {
  {
    std::lock_guard lock(mutex_);
    // After Stop the timer stays off even if a tick still running asks for it again.
    check_on_ = on && !stopped_;
    check_due_ = Clock::now() + check_interval_;
  }
  wake_.notify_all();
}

void ListenerLoop::SetReconnectTimer(bool on) {
  {
    std::lock_guard lock(mutex_);
    if (on && reconnect_on_) return;  // already running: keep its rhythm
    reconnect_on_ = on && !stopped_;
    reconnect_due_ = Clock::now() + reconnect_interval_;
  }
  wake_.notify_all();
}

bool ListenerLoop::CheckTimerOn() const {
  std::lock_guard lock(mutex_);
  return check_on_;
}

bool ListenerLoop::ReconnectTimerOn() const {
  std::lock_guard lock(mutex_);
  return reconnect_on_;
}

void ListenerLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    check_on_ = false;
    reconnect_on_ = false;
    tasks_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ListenerLoop::Run() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    // Tasks come before due ticks, and stopped_ is checked between any two, so Stop does not wait
    // for the queue to drain.
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    const auto now = Clock::now();
    if (check_on_ && check_due_ <= now) {
      // Cleared before the handler runs; clearing it afterwards would undo the handler's own
      // SetCheckTimer(true).
      check_on_ = false;
      lock.unlock();
      if (on_check_) on_check_();
      lock.lock();
      continue;
    }
    if (reconnect_on_ && reconnect_due_ <= now) {
      // With a 1000 ms interval, a tick due at 6000 but taken at 7500 sets the next due time to
      // 7500, not 7000.
      reconnect_due_ = std::max(reconnect_due_ + reconnect_interval_, now);
      lock.unlock();
      if (on_reconnect_) on_reconnect_();
      lock.lock();
      continue;
    }
    auto due = Clock::time_point::max();
    if (check_on_) due = std::min(due, check_due_);
    if (reconnect_on_) due = std::min(due, reconnect_due_);
    if (due == Clock::time_point::max())
      wake_.wait(lock);
    else
      wake_.wait_until(lock, due);
  }
}

}  // namespace vlqz::webhooks
