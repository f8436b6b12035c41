#include "platform/timer/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace vlqz {

using Clock = std::chrono::steady_clock;

struct Timer::State {
  std::mutex mutex;
  std::condition_variable idle;
  std::chrono::milliseconds interval;
  std::function<void()> on_timer;
  bool armed = false;
  bool running = false;
  std::thread::id running_on;
  unsigned long generation = 0;  // bumped by every Arm/Disarm
};

namespace {

// One thread serves every timer of the process, in deadline order.
class TimerService {
 public:
  static TimerService& Instance() {
    static TimerService* service = new TimerService;  // lives for the process
    return *service;
  }

  void Schedule(const std::shared_ptr<Timer::State>& s, unsigned long generation, Clock::time_point when) {
    std::lock_guard lock(mutex_);
    auto it = queue_.emplace(when, Entry{s, generation});
    // The thread sleeps until the earliest deadline: it needs waking only
    // when this one comes first (usual timers are armed for later than the
    // ones already waiting, and a wake per Arm cost a context switch).
    if (it == queue_.begin()) wake_.notify_one();
  }

 private:
  struct Entry {
    std::weak_ptr<Timer::State> state;
    unsigned long generation;
  };

  TimerService() : thread_([this] { Run(); }) { thread_.detach(); }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto when = queue_.begin()->first;
      if (Clock::now() < when) {
        wake_.wait_until(lock, when);
        continue;
      }
      Entry e = queue_.begin()->second;
      queue_.erase(queue_.begin());
      lock.unlock();
      Fire(e);
      lock.lock();
    }
  }

  void Fire(const Entry& e) {
    auto s = e.state.lock();
    if (!s) return;
    std::function<void()> fn;
    {
      std::lock_guard sl(s->mutex);
      if (!s->armed || s->generation != e.generation) return;
      s->running = true;
      s->running_on = std::this_thread::get_id();
      fn = s->on_timer;
    }
    try {
      fn();
    } catch (...) {
      // A timer handler reports its own errors; one that escapes must not end
      // the timer thread of the whole process.
    }
    std::lock_guard sl(s->mutex);
    s->running = false;
    s->idle.notify_all();
    if (s->armed && s->generation == e.generation) Schedule(s, e.generation, Clock::now() + s->interval);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, Entry> queue_;
  std::thread thread_;
};

}  // namespace

Timer::Timer(std::chrono::milliseconds interval, std::function<void()> on_timer) : state_(std::make_shared<State>()) {
  state_->interval = interval;
  state_->on_timer = std::move(on_timer);
}

Timer::~Timer() {
  std::unique_lock lock(state_->mutex);
  state_->armed = false;
  ++state_->generation;
  if (state_->running_on == std::this_thread::get_id()) return;
  state_->idle.wait(lock, [this] { return !state_->running; });
}

void Timer::Arm() {
  unsigned long generation;
  std::chrono::milliseconds interval;
  {
    std::lock_guard lock(state_->mutex);
    state_->armed = true;
    generation = ++state_->generation;
    interval = state_->interval;
  }
  TimerService::Instance().Schedule(state_, generation, Clock::now() + interval);
}

void Timer::Disarm() {
  std::lock_guard lock(state_->mutex);
  state_->armed = false;
  ++state_->generation;
}

bool Timer::Armed() const {
  std::lock_guard lock(state_->mutex);
  return state_->armed;
}

std::chrono::milliseconds Timer::Interval() const {
  std::lock_guard lock(state_->mutex);
  return state_->interval;
}

void Timer::SetInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(state_->mutex);
  state_->interval = interval;
}

}  // namespace vlqz
