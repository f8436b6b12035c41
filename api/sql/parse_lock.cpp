#include "api/sql/parse_lock.h"

#include <string>
#include <utility>

#include "platform/log/log.h"
#include "platform/metrics/metrics.h"

namespace vlqz::api {

struct ParseLockHold::State {
  std::atomic<bool> ended{false};

  // Frees the lock the first time; later calls do nothing.
  void End(ParseLock* lock) {
    if (!ended.exchange(true)) lock->Free();
  }
};

ParseLockHold::ParseLockHold(ParseLock* lock, std::shared_ptr<State> state, LockWatchdog watchdog)
    : lock_(lock), state_(std::move(state)), watchdog_(std::move(watchdog)) {}

ParseLockHold::ParseLockHold(ParseLockHold&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)),
      state_(std::move(other.state_)),
      watchdog_(std::move(other.watchdog_)) {}

ParseLockHold& ParseLockHold::operator=(ParseLockHold&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = std::exchange(other.lock_, nullptr);
    state_ = std::move(other.state_);
    watchdog_ = std::move(other.watchdog_);
  }
  return *this;
}

void ParseLockHold::Release() {
  ParseLock* lock = std::exchange(lock_, nullptr);
  if (!lock) return;
  log::Debug("Leaving critical section - ", std::to_string(lock->count_.load()));
  --lock->count_;
  if (watchdog_.timer) watchdog_.timer->Disarm();
  if (watchdog_.set_hold_ender) watchdog_.set_hold_ender(nullptr);
  state_->End(lock);
}

ParseLockHold ParseLock::Take(LockWatchdog watchdog) {
  log::Debug("Attempting critical lock", std::to_string(count_.load()));
  ++waiting_;
  {
    std::unique_lock lock(mutex_);
    if (taken_) metrics::CountParseLockWait();
    while (taken_) {
      lock.unlock();
      log::Debug("Waiting for critical lock - ", std::to_string(waiting_.load()));
      lock.lock();
      freed_.wait_for(lock, round_, [this] { return !taken_; });
    }
    taken_ = true;
  }
  auto state = std::make_shared<ParseLockHold::State>();
  if (watchdog.set_hold_ender) {
    std::weak_ptr<ParseLockHold::State> weak = state;
    watchdog.set_hold_ender([weak, this] {
      if (auto s = weak.lock()) s->End(this);
    });
  }
  if (watchdog.timer) watchdog.timer->Arm();
  --waiting_;
  int holders = ++count_;
  log::Debug("Got critical lock - ", std::to_string(holders));
  return ParseLockHold(this, std::move(state), std::move(watchdog));
}

void ParseLock::Free() {
  // Notified under the mutex: a waiter that wakes, takes the lock and is
  // done may destroy a lock of its own (tests keep one on the stack) only
  // after this call has stopped touching it.
  std::lock_guard lock(mutex_);
  taken_ = false;
  freed_.notify_one();
}

bool ParseLock::Taken() {
  std::lock_guard lock(mutex_);
  return taken_;
}

ParseLock& SQL_lock() {
  static ParseLock* lock = new ParseLock();  // lives until the process ends
  return *lock;
}

}  // namespace vlqz::api
