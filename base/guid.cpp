#include "base/guid.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>

#include <openssl/rand.h>

#include "base/error.h"
#include "base/text.h"

namespace vlqz {

namespace {

// The braced text of 16 random bytes, marked as a version 4 GUID.
std::string GuidText(unsigned char (&b)[16]) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text(38, '-');
  text.front() = '{';
  text.back() = '}';
  std::size_t at = 1;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the dashes
    text[at++] = HexDigit(b[i] >> 4);
    text[at++] = HexDigit(b[i]);
  }
  return text;
}

// SplitMix64: a tiny generator whose outputs are distinct for 2^64 steps.
std::uint64_t NextSplitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::string NewGuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw Error("Unable to create a GUID");
  return GuidText(b);
}

std::string NewIdentifierGuid() {
  // Two generators per thread, each seeded with 64 bits from the system: the
  // GUID's halves come one from each.
  thread_local std::array<std::uint64_t, 2> state = [] {
    std::random_device device;
    auto seed = [&device] { return (std::uint64_t{device()} << 32) ^ device(); };
    return std::array<std::uint64_t, 2>{seed(), seed()};
  }();
  const std::uint64_t halves[2] = {NextSplitMix(state[0]), NextSplitMix(state[1])};
  unsigned char b[16];
  std::memcpy(b, halves, sizeof b);
  return GuidText(b);
}

std::optional<std::string> NormalizeGuid(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  std::string out = "{";
  for (std::size_t i = 0; i < 36; ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash) {
      if (c != '-') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  out += '}';
  return out;
}

bool IsBracedGuid(std::string_view text) { return text.size() == 38 && NormalizeGuid(text).has_value(); }

}  // namespace vlqz
