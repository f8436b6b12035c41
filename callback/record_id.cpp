/*
 * Converts record ids to and from their 4-byte form by shifting unsigned bits.
 */
#include "callback/record_id.h"

#include "base/error.h"

namespace vlqz::callback {

std::string IntegerToByteArray(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  std::string bytes(4, '\0');
  bytes[0] = static_cast<char>((bits >> 24) & 0xFF);
  bytes[1] = static_cast<char>((bits >> 16) & 0xFF);
  bytes[2] = static_cast<char>((bits >> 8) & 0xFF);
  bytes[3] = static_cast<char>(bits & 0xFF);
  return bytes;
}

std::int32_t ByteArrayToInteger(std::string_view bytes) {
  if (bytes.size() > 4) throw vlqz::Error("Too many bytes");
  if (bytes.size() < 4) return -1;
  std::uint32_t bits = 0;
  // The cast stops a byte such as 0xFF from being sign-extended and setting the higher bits. For
  // 00 00 01 02, bits goes 0, 0, 1, 258.
  for (char c : bytes) bits = (bits << 8) | static_cast<unsigned char>(c);
  return static_cast<std::int32_t>(bits);
}

}  // namespace vlqz::callback
