#include "platform/crash/symbolize.h"

#include <mutex>

#include <boost/stacktrace.hpp>

namespace vlqz::crash {

namespace {
std::mutex& SymbolizeMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: reports may come during exit
  return *mutex;
}
}  // namespace

std::string CurrentStackText() {
  // Walking the stack needs no lock; only the names do.
  boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(-1));
  std::lock_guard lock(SymbolizeMutex());
  return boost::stacktrace::to_string(trace);
}

std::string FrameText(std::uintptr_t address) {
  boost::stacktrace::frame frame(reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address));
  std::lock_guard lock(SymbolizeMutex());
  return boost::stacktrace::to_string(frame);
}

}  // namespace vlqz::crash
