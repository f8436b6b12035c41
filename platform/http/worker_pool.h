// Threads that run jobs, started on demand: at most `max_running` jobs run at
// once, on pool threads or "inline" on a caller's own thread (BeginInline /
// EndInline count those); jobs beyond that wait in order of arrival, without
// a thread. A job that finds no idle thread starts one; idle threads are kept
// up to `spare` and end beyond that, so a burst's extra threads retire once
// it is over.
//
// The HTTP server runs request handlers with one (bounded by its handler
// limit) and its event loops' threads with another (unbounded).
//
// Thread-safe. Stop() waits for running jobs, runs the queued ones and joins
// every thread; Start() makes a stopped pool usable again.
#ifndef VLQZ_PLATFORM_HTTP_WORKER_POOL_H_
#define VLQZ_PLATFORM_HTTP_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vlqz::http {

class WorkerPool {
 public:
  WorkerPool(std::size_t max_running, std::size_t spare);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Start();
  // True when the caller may run its job now, on its own thread (a slot is
  // free and nothing waits); it then calls EndInline() when the job returned.
  bool BeginInline();
  void EndInline();
  void Submit(std::function<void()> job);
  void Stop();

 private:
  std::size_t RunningLocked() const { return running_ + inline_; }
  bool WakeOrSpawnLocked();
  void SpawnLocked();
  void ReapLocked();
  void Worker();

  const std::size_t max_running_;
  const std::size_t spare_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable ended_cv_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::thread::id, std::thread> threads_;  // running pool threads
  std::vector<std::thread> ended_;                  // ended, not joined yet
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;  // jobs on pool threads
  std::size_t inline_ = 0;   // jobs on callers' threads
  bool stopping_ = false;
};

}  // namespace vlqz::http

#endif  // VLQZ_PLATFORM_HTTP_WORKER_POOL_H_
