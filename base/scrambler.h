// The password scrambler shared with the desktop application. It turns a
// password into a string of upper-case hexadecimal digit pairs, one pair per
// character, and back. The desktop application scrambles the passwords of the
// "Users" table the same way, so the constants and the start key must equal
// its own.
//
// The scrambler works on UTF-16 code units and keeps only the low byte of
// each: a character above U+00FF comes back as the character with the same
// low byte. The UTF-8 overloads convert to UTF-16 first (invalid UTF-8 bytes
// become U+FFFD) and return UTF-8.
//
// Both functions are pure and safe to call from any thread. Decrypt never
// fails: a pair that is not hexadecimal counts as byte 0, and a last, unpaired
// character is ignored.
//
// Callers take the start key from the settings ("Security"/"ScramblerStartKey",
// read in host/) so every part of the system uses the same value.
#ifndef VLQZ_BASE_SCRAMBLER_H_
#define VLQZ_BASE_SCRAMBLER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vlqz {

// The start key the desktop application uses unless configured otherwise.
inline constexpr std::uint16_t kDefaultScramblerStartKey = 471;

class PasswordScrambler {
 public:
  // Multiplier and addend of the key update after every byte.
  static constexpr std::uint16_t kMultiplier = 52845;
  static constexpr std::uint16_t kAddend = 22719;

  static std::u16string Encrypt(std::u16string_view s, std::uint16_t start_key);
  static std::u16string Decrypt(std::u16string_view s, std::uint16_t start_key);

  // UTF-8 in, UTF-8 out (the scrambled form is plain ASCII).
  static std::string Encrypt(std::string_view s, std::uint16_t start_key);
  static std::string Decrypt(std::string_view s, std::uint16_t start_key);

  PasswordScrambler() = delete;
};

// UTF-8 <-> UTF-16 helpers used by the overloads above.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace vlqz

#endif  // VLQZ_BASE_SCRAMBLER_H_
