// The process-wide SQL parse lock, `SQL_lock`: one request at a time runs the
// SQL analyzer.
//
// What it protects: no data. The analyzer is a pure function of its inputs
// (sql_analyzer.h), and the typing and binding after it touch only the
// request's own query. The lock stays because the service's log records the
// analysis step through it, and because an analyzer with shared state (a
// cache, a third-party parser) would need exactly this place. Callers hold it
// for the analysis alone (param_types.h), so two requests wait for each other
// only while both analyse a statement at the same moment, and the waiting
// entries below appear only for waits that really happen.
//
// Taking the lock logs "Attempting critical lock" with the holder count, then,
// once per 500 ms round spent waiting, "Waiting for critical lock - " with the
// waiter count, then "Got critical lock - " with the new holder count. A
// waiter blocks on the lock itself between those entries, so it takes the lock
// the moment it is released rather than at the end of its round. Waiters are
// not queued: whichever wakes first after a release gets it.
//
// Each take yields a ParseLockHold, the token of that hold. A hold ends
// exactly once: by Release() (or the token's destructor), or earlier by the
// watchdog (see LockWatchdog). Release() always logs "Leaving critical
// section - " with the holder count before the decrement, decrements it and
// disarms the watchdog, but frees the lock only if the watchdog has not done
// so already.
//
// `SQL_Lock_Count` and `SQL_Lock_Waiting` feed only the log and are not exact
// under contention.
#ifndef VLQZ_API_SQL_PARSE_LOCK_H_
#define VLQZ_API_SQL_PARSE_LOCK_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/timer/timer.h"

namespace vlqz::api {

// How a hold is tied to a web module's lock watchdog (its `LockWatchdog()`
// timer and `SetLockHoldEnder`): on take the hold ender is set to end this
// hold and the timer armed; on release the timer is disarmed and the ender
// cleared. When the timer fires, the module calls the ender once, which ends
// the hold and frees the lock for a waiter.
struct LockWatchdog {
  Timer* timer = nullptr;  // null: no watchdog
  std::function<void(std::function<void()>)> set_hold_ender;
};

class ParseLock;

class ParseLockHold {
 public:
  ParseLockHold() = default;  // holds nothing
  ParseLockHold(ParseLockHold&& other) noexcept;
  ParseLockHold& operator=(ParseLockHold&& other) noexcept;
  ParseLockHold(const ParseLockHold&) = delete;
  ParseLockHold& operator=(const ParseLockHold&) = delete;
  ~ParseLockHold() { Release(); }

  // Ends the hold as described above; does nothing the second time or on an
  // empty token.
  void Release();
  bool Active() const { return lock_ != nullptr; }

 private:
  friend class ParseLock;
  struct State;
  ParseLockHold(ParseLock* lock, std::shared_ptr<State> state, LockWatchdog watchdog);

  ParseLock* lock_ = nullptr;
  std::shared_ptr<State> state_;
  LockWatchdog watchdog_;
};

class ParseLock {
 public:
  ParseLock() = default;
  ParseLock(const ParseLock&) = delete;
  ParseLock& operator=(const ParseLock&) = delete;

  // Blocks until the lock is taken (see above), then arms `watchdog`.
  ParseLockHold Take(LockWatchdog watchdog = {});

  // Whether some hold has the lock now (diagnostics and tests).
  bool Taken();
  int SQL_Lock_Count() const { return count_.load(); }
  int SQL_Lock_Waiting() const { return waiting_.load(); }

  // Length of one waiting round (500 ms); tests may shorten it.
  void SetWaitRound(std::chrono::milliseconds round) { round_ = round; }

 private:
  friend class ParseLockHold;
  void Free();  // the lock itself; called once per hold

  std::mutex mutex_;
  std::condition_variable freed_;
  bool taken_ = false;
  std::atomic<int> count_{0};
  std::atomic<int> waiting_{0};
  std::chrono::milliseconds round_{500};
};

// The process's lock, created on first use.
ParseLock& SQL_lock();

}  // namespace vlqz::api

#endif  // VLQZ_API_SQL_PARSE_LOCK_H_
