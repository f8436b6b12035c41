#include "platform/http/worker_pool.h"

#include <algorithm>
#include <system_error>

#include "platform/log/log.h"

namespace vlqz::http {

WorkerPool::WorkerPool(std::size_t max_running, std::size_t spare)
    : max_running_(std::max<std::size_t>(1, max_running)), spare_(std::max<std::size_t>(1, spare)) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Start() {
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

bool WorkerPool::BeginInline() {
  std::lock_guard lock(mutex_);
  if (!jobs_.empty() || RunningLocked() >= max_running_) return false;
  ++inline_;
  return true;
}

void WorkerPool::EndInline() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    --inline_;
    wake = WakeOrSpawnLocked();
  }
  if (wake) cv_.notify_one();
}

void WorkerPool::Submit(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake = WakeOrSpawnLocked();
  }
  // Outside the lock: the woken thread does not block on it at once.
  if (wake) cv_.notify_one();
}

void WorkerPool::Stop() {
  std::deque<std::function<void()>> left;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    ended_cv_.wait(lock, [this] { return alive_ == 0; });
    ReapLocked();
    left.swap(jobs_);
  }
  for (auto& job : left) job();  // only when no thread could be started
}

// A queued job with a free slot needs a thread: true when an idle one should
// be woken (outside the lock), else one is started if allowed.
bool WorkerPool::WakeOrSpawnLocked() {
  if (jobs_.empty() || RunningLocked() >= max_running_) return false;
  if (idle_ >= jobs_.size()) return true;
  if (alive_ < max_running_) SpawnLocked();
  return idle_ > 0;
}

void WorkerPool::SpawnLocked() {
  ReapLocked();
  ++alive_;
  try {
    std::thread thread([this] { Worker(); });
    // The new thread needs mutex_ (held here) before it can end.
    threads_.emplace(thread.get_id(), std::move(thread));
  } catch (const std::system_error& e) {
    --alive_;  // no thread to be had: the job waits for a running one
    log::Warning("HTTP server: cannot start a thread", e.what());
  }
}

void WorkerPool::ReapLocked() {
  for (auto& t : ended_) t.join();
  ended_.clear();
}

void WorkerPool::Worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty() || RunningLocked() >= max_running_) {
      if (stopping_ || (jobs_.empty() && idle_ >= spare_)) break;
      ++idle_;
      cv_.wait(lock, [this] { return (!jobs_.empty() && RunningLocked() < max_running_) || stopping_; });
      --idle_;
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the lock is taken
    lock.lock();
    --running_;
  }
  // The last use of this object: Stop() joins this thread once alive_ is 0.
  if (auto it = threads_.find(std::this_thread::get_id()); it != threads_.end()) {
    ended_.push_back(std::move(it->second));
    threads_.erase(it);
  }
  --alive_;
  ended_cv_.notify_all();
}

}  // namespace vlqz::http
