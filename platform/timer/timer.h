// A repeating timer whose handler runs on a shared timer thread. Created
// disarmed; Arm() starts it (or restarts the interval), Disarm() stops it.
// The destructor disarms and waits for a handler that is running, unless it is
// called from that handler itself.
#ifndef VLQZ_PLATFORM_TIMER_TIMER_H_
#define VLQZ_PLATFORM_TIMER_TIMER_H_

#include <chrono>
#include <functional>
#include <memory>

namespace vlqz {

class Timer {
 public:
  Timer(std::chrono::milliseconds interval, std::function<void()> on_timer);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Arm();
  void Disarm();
  bool Armed() const;
  std::chrono::milliseconds Interval() const;
  void SetInterval(std::chrono::milliseconds interval);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vlqz

#endif  // VLQZ_PLATFORM_TIMER_TIMER_H_
