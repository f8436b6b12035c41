// Helpers for relay tests: an owner thread that runs executor tasks, and a
// collector of received messages with bounded waits.
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_RELAY_TEST_SUPPORT_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_RELAY_TEST_SUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/db/relay.h"

namespace vlqz::db::testing {

// A thread that runs posted tasks in order: stands in for a listener's strand.
class OwnerThread {
 public:
  OwnerThread() : thread_([this] { Loop(); }) {}
  ~OwnerThread() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  RelayClient::Executor Executor() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
      cv_.notify_all();
    };
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

// Records received messages and the threads they arrived on.
class Inbox {
 public:
  RelayClient::ReceivedHandler Handler() {
    return [this](const RelayMessage& m) {
      std::lock_guard lock(mu_);
      messages_.push_back(m);
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  // The first `n` messages, waiting up to 5 s; fewer when they do not come.
  std::vector<RelayMessage> WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return messages_.size() >= n; });
    return messages_;
  }
  std::vector<RelayMessage> Messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RelayMessage> messages_;
  std::vector<std::thread::id> threads_;
};

}  // namespace vlqz::db::testing

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_RELAY_TEST_SUPPORT_H_
