// The thread of one web hook listener: everything the listener does (check
// ticks, reconnect ticks, relay messages, error-hook work) runs here, one
// task at a time, so no two of them ever meet on the listener's objects.
//
// Two timers drive the ticks:
//  - the check timer is one-shot: it is off while its tick runs, and the
//    tick switches it on again, so the next tick comes a full interval
//    after the previous one ended;
//  - the reconnect timer repeats: each tick is due one interval after the
//    start of the previous one (at once when that one took longer).
//
// Post() may be called from any thread, also after Stop(): the task is then
// dropped. Hold the loop in a shared_ptr where a poster may outlive the owner.
#ifndef VLQZ_WEBHOOKS_LISTENER_LISTENER_LOOP_H_
#define VLQZ_WEBHOOKS_LISTENER_LISTENER_LOOP_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vlqz::webhooks {

class ListenerLoop {
 public:
  using Clock = std::chrono::steady_clock;

  ListenerLoop(std::chrono::milliseconds check_interval, std::chrono::milliseconds reconnect_interval);
  ~ListenerLoop();  // Stop()
  ListenerLoop(const ListenerLoop&) = delete;
  ListenerLoop& operator=(const ListenerLoop&) = delete;

  // Starts the thread with the two tick handlers.
  void Start(std::function<void()> on_check, std::function<void()> on_reconnect);

  // Runs `task` on the loop thread after the tasks already queued.
  void Post(std::function<void()> task);

  // Switching a timer on (re)starts its interval from now.
  void SetCheckTimer(bool on);
  void SetReconnectTimer(bool on);
  bool CheckTimerOn() const;
  bool ReconnectTimerOn() const;

  // Switches both timers off, drops queued tasks and waits for a running
  // task or tick to end. Must not be called from the loop thread.
  void Stop();

 private:
  void Run();

  const std::chrono::milliseconds check_interval_;
  const std::chrono::milliseconds reconnect_interval_;
  std::function<void()> on_check_;
  std::function<void()> on_reconnect_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool check_on_ = false;
  bool reconnect_on_ = false;
  Clock::time_point check_due_;
  Clock::time_point reconnect_due_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_LISTENER_LISTENER_LOOP_H_
