// The record id of a callback message: a 32-bit signed integer carried as
// exactly 4 bytes, most significant byte first (two's complement).
#ifndef VLQZ_CALLBACK_RECORD_ID_H_
#define VLQZ_CALLBACK_RECORD_ID_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vlqz::callback {

// The 4 bytes of `value`: byte 0 holds bits 31..24, byte 3 bits 7..0.
std::string IntegerToByteArray(std::int32_t value);

// The integer of 4 bytes; -1 for 0 to 3 bytes. More than 4 bytes throws
// vlqz::Error("Too many bytes").
std::int32_t ByteArrayToInteger(std::string_view bytes);

}  // namespace vlqz::callback

#endif  // VLQZ_CALLBACK_RECORD_ID_H_
