#include "platform/log/request_scope.h"
#include "base/text.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <utility>

namespace vlqz::log {

namespace {
thread_local std::string current_request_id;

// A bijection of 64-bit numbers (the finaliser of SplitMix64): distinct
// counter values give distinct ids that do not look like a sequence.
std::uint64_t Mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::uint64_t RandomStart() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}
}  // namespace

RequestScope::RequestScope(std::string request_id)
    : previous_(std::exchange(current_request_id, std::move(request_id))) {}

RequestScope::~RequestScope() { current_request_id = std::move(previous_); }

const std::string& CurrentRequestId() { return current_request_id; }

std::string NewRequestId() {
  static std::atomic<std::uint64_t> next{RandomStart()};
  std::uint64_t id = Mix(next.fetch_add(1, std::memory_order_relaxed));
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, id >>= 4) text[static_cast<std::size_t>(i)] = HexDigit(id & 0xF, HexCase::kLower);
  return text;
}

}  // namespace vlqz::log
