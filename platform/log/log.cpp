// The facade: builds each entry once and hands it to the configured sinks
// and to the observers.
#include "platform/log/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/log/entry_json.h"
#include "platform/log/live_sink.h"
#include "platform/log/request_scope.h"
#include "platform/log/text_sinks.h"

namespace vlqz::log {

namespace {

// One configuration's sinks. Writers hold a reference while writing, so a
// concurrent Configure() or Shutdown() never pulls a sink from under them.
struct Sinks {
  std::shared_ptr<spdlog::logger> text;  // file and/or stderr
  std::unique_ptr<LiveSink> live;
  Level text_min_level = Level::kInfo;  // the lower of the file's and stderr's
  Level live_min_level = Level::kInfo;

  // The least level any sink takes: below it an entry costs one check.
  Level MinLevel() const {
    Level least = Level::kOff;
    if (text && text_min_level < least) least = text_min_level;
    if (live && live_min_level < least) least = live_min_level;
    return least;
  }

  ~Sinks() {
    StopFlushing();
    if (live) live->Stop();
    if (text) text->flush();
  }

  // The text sinks buffer ordinary entries (warnings and errors are written
  // at once); a thread pushes them out every second, busy or idle.
  void StartFlushing() {
    if (!text || flusher.joinable()) return;
    flusher = std::thread([this] {
      std::unique_lock lock(flush_mu);
      while (!flush_stop) {
        flush_cv.wait_for(lock, std::chrono::seconds(1));
        text->flush();
      }
    });
  }
  void StopFlushing() {
    if (!flusher.joinable()) return;
    {
      std::lock_guard lock(flush_mu);
      flush_stop = true;
    }
    flush_cv.notify_all();
    flusher.join();
  }

  std::mutex flush_mu;
  std::condition_variable flush_cv;
  bool flush_stop = false;
  std::thread flusher;
};

struct State {
  std::mutex sinks_mutex;
  std::shared_ptr<Sinks> sinks;  // guarded by sinks_mutex
  // Copies for Enabled(), read without a lock.
  std::atomic<Level> min_level{Level::kInfo};
  std::atomic<int> observer_count{0};

  std::mutex observers_mutex;
  std::map<int, Observer> observers;  // guarded by observers_mutex
  int next_observer_id = 1;           // guarded by observers_mutex
};

std::shared_ptr<Sinks> StderrOnly() {
  auto sinks = std::make_shared<Sinks>();
  Options options;
  options.file_folder.clear();
  std::shared_ptr<spdlog::logger> unused;
  sinks->text = MakeTextLogger(options, &unused);
  sinks->StartFlushing();
  return sinks;
}

State& GetState() {
  static State* state = [] {
    auto* s = new State;  // never destroyed: entries may be written during exit
    s->sinks = StderrOnly();
    return s;
  }();
  return *state;
}

// Installs `next` and retires the sinks it replaces: the old live sink sends
// what it holds and stops, outside the lock.
void Replace(std::shared_ptr<Sinks> next) {
  State& state = GetState();
  std::shared_ptr<Sinks> old;
  {
    std::lock_guard lock(state.sinks_mutex);
    state.min_level.store(next->MinLevel(), std::memory_order_relaxed);
    old = std::exchange(state.sinks, std::move(next));
  }
  if (old && old->live) old->live->Stop();
  if (old && old->text) old->text->flush();
}

std::shared_ptr<Sinks> CurrentSinks() {
  State& state = GetState();
  std::lock_guard lock(state.sinks_mutex);
  return state.sinks;
}

}  // namespace

void Configure(const Options& options) {
  auto sinks = std::make_shared<Sinks>();
  sinks->live_min_level = options.live_min_level;
  Level text_least = Level::kOff;
  if (options.to_stderr) text_least = options.stderr_min_level;
  if (!options.file_folder.empty() && options.file_min_level < text_least) text_least = options.file_min_level;
  sinks->text_min_level = text_least;
  if (options.live && options.live_min_level != Level::kOff)
    sinks->live = std::make_unique<LiveSink>(
        options.live_host, options.live_port, options.live_queue_bytes, [](std::uint64_t dropped) {
          Write(Level::kWarning, "General", "Live log entries dropped", std::to_string(dropped));
        });
  try {
    sinks->text = MakeTextLogger(options, &sinks->text);
  } catch (...) {
    sinks->StartFlushing();
    Replace(std::move(sinks));
    throw;
  }
  sinks->StartFlushing();
  Replace(std::move(sinks));
}

void Shutdown() { Replace(StderrOnly()); }

void Flush() {
  auto sinks = CurrentSinks();
  if (sinks->text) sinks->text->flush();
}

namespace {
// The OS id of the calling thread, asked of the kernel once per thread (and
// again in a forked child, whose threads have ids of their own).
std::atomic<unsigned> fork_generation{0};

std::uint64_t ThreadId() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  thread_local std::uint64_t id = 0;
  thread_local unsigned generation = 0;
  unsigned now = fork_generation.load(std::memory_order_relaxed);
  if (id == 0 || generation != now) {
    id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    generation = now;
  }
  return id;
}
}  // namespace

bool Enabled(Level level) {
  if (level == Level::kOff) return false;
  const State& state = GetState();
  return level >= state.min_level.load(std::memory_order_relaxed) ||
         state.observer_count.load(std::memory_order_relaxed) > 0;
}

void Write(Level level, std::string_view category, std::string_view label, std::string_view value) {
  if (!Enabled(level)) return;
  // Clipped before anything is copied: a value may be a request body of
  // megabytes, which must cost neither memory nor the log's earlier entries.
  Entry entry{NowText(), ThreadId(), Clip(category), Clip(label), Clip(value), level, CurrentRequestId()};
  auto sinks = CurrentSinks();
  if (sinks->text && level >= sinks->text_min_level) WriteText(*sinks->text, level, FormatEntry(entry));
  if (sinks->live && level >= sinks->live_min_level) sinks->live->Push(EntryToJson(entry));

  State& state = GetState();
  std::lock_guard lock(state.observers_mutex);
  for (auto& [id, observer] : state.observers) observer(entry);
}

void Send(std::string_view label, std::int64_t value) { Send(label, std::to_string(value)); }
void Debug(std::string_view label, std::int64_t value) { Debug(label, std::to_string(value)); }

int AddObserver(Observer observer) {
  State& state = GetState();
  std::lock_guard lock(state.observers_mutex);
  state.observers[state.next_observer_id] = std::move(observer);
  state.observer_count.store(static_cast<int>(state.observers.size()), std::memory_order_relaxed);
  return state.next_observer_id++;
}

void RemoveObserver(int id) {
  State& state = GetState();
  std::lock_guard lock(state.observers_mutex);
  state.observers.erase(id);
  state.observer_count.store(static_cast<int>(state.observers.size()), std::memory_order_relaxed);
}

}  // namespace vlqz::log
