/*
 * Scrambles text into hexadecimal pairs and back with a running 16-bit key, and converts between
 * UTF-8 and UTF-16. The high byte of the key is XORed into each character, and the next key comes
 * from the scrambled byte, which both directions know, so the same start key gives the same key
 * sequence. The UTF-8 overloads convert, call the UTF-16 versions and convert back.
 */
#include "base/scrambler.h"

#include "base/text.h"

namespace vlqz {

namespace {

std::uint16_t NextKey(std::uint8_t b, std::uint16_t key) {
  // Unsigned arithmetic, kept to the low 16 bits.
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(b) + key) * PasswordScrambler::kMultiplier +
                                    PasswordScrambler::kAddend);
}

// Units from 0x80 up are turned away before the cast; otherwise 0x0141 would be cut to 0x41 and
// pass for the digit "A".
int HexValue(char16_t c) { return c < 0x80 ? HexDigitValue(static_cast<char>(c)) : -1; }

// The byte of a scrambled pair; 0 when the pair is not hexadecimal.
std::uint8_t PairValue(char16_t hi, char16_t lo) {
  int h = HexValue(hi), l = HexValue(lo);
  if (h < 0 || l < 0) return 0;
  return static_cast<std::uint8_t>(h * 16 + l);
}

}  // namespace

std::u16string PasswordScrambler::Encrypt(std::u16string_view s, std::uint16_t start_key) {
  std::u16string result;
  result.reserve(s.size() * 2);
  std::uint16_t key = start_key;
  for (char16_t c : s) {
    // Only the low byte of a unit is kept, so 0x20AC comes back as 0xAC. With key 0x1200, "A"
    // (0x41) becomes 0x41 ^ 0x12 = 0x53, written as "53".
    auto b = static_cast<std::uint8_t>((c & 0xFF) ^ (key >> 8));
    result.push_back(static_cast<char16_t>(HexDigit(b >> 4)));
    result.push_back(static_cast<char16_t>(HexDigit(b)));
    key = NextKey(b, key);
  }
  return result;
}

std::u16string PasswordScrambler::Decrypt(std::u16string_view s, std::uint16_t start_key) {
  std::u16string result;
  result.reserve(s.size() / 2);
  std::uint16_t key = start_key;
  // An odd unit at the end is ignored. Writing i + 1 < size also holds for an empty text, where
  // size - 1 would wrap.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    std::uint8_t b = PairValue(s[i], s[i + 1]);
    result.push_back(static_cast<char16_t>((b ^ (key >> 8)) & 0xFF));
    // The key advances with the scrambled byte, not the decoded one, just as in Encrypt; otherwise
    // every later character could come out wrong.
    key = NextKey(b, key);
  }
  return result;
}

std::string PasswordScrambler::Encrypt(std::string_view s, std::uint16_t start_key) {
  // The temporary UTF-16 string lives until the end of the full expression, so the view stays
  // valid during the call.
  return Utf16ToUtf8(Encrypt(std::u16string_view(Utf8ToUtf16(s)), start_key));
}

std::string PasswordScrambler::Decrypt(std::string_view s, std::uint16_t start_key) {
  return Utf16ToUtf8(Decrypt(std::u16string_view(Utf8ToUtf16(s)), start_key));
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 has bytes: four bytes give two units, and an invalid
  // byte gives one.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    int extra;
    char32_t cp;
    // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80 decodes
    // to 0, which is below 0x80, and is refused.
    char32_t min;
    if (lead < 0x80) {
      extra = 0, cp = lead, min = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // The last byte of the sequence must lie inside the text, so a sequence cut off at the end
    // counts as invalid.
    bool ok = i + extra < utf8.size();
    for (int k = 0; ok && k < extra; ++k, ++j) {
      auto cont = static_cast<unsigned char>(utf8[j]);
      if ((cont & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cont & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement per invalid lead byte; resynchronise on the next byte.
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Above 0xFFFF a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which splits into
      // D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      // The reverse of the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // second unit is used up here, hence the extra step.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace vlqz
