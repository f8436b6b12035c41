/*
 * Converts numbers, scaled currency and day counts to plain text, and reads date-time text back
 * into day counts. Writing decodes a day count into parts and formats them at fixed widths.
 * Reading tries the fixed 19-character form first, then a general parse that starts with a date
 * or, failing that, expects a time alone. Both routes hand their parts to the encoding functions,
 * and an error thrown there becomes an empty result.
 */
#include "data/text_convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "data/datetime.h"

namespace vlqz::data {

std::string Int64Text(std::int64_t v) {
  // The longest 64-bit value takes 20 characters with its sign. to_chars writes no terminator, so
  // the end pointer sets the length.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string DoubleText(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string CurrencyPlainText(std::int64_t scaled) {
  std::string out = scaled < 0 ? "-" : "";
  // Negating as unsigned gives the right magnitude for the lowest 64-bit value too, which has no
  // positive signed counterpart.
  const std::uint64_t mag = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  out += std::to_string(mag / 10000);
  std::uint64_t frac = mag % 10000;
  if (frac != 0) {
    char digits[5];
    // The padding keeps the place of small fractions: -5 is 0 whole and 5 left over, so it becomes
    // "-0.0005". For 125000 the digits "5000" are trimmed to "5", giving "12.5".
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(frac));
    std::string_view d(digits, 4);
    while (d.back() == '0') d.remove_suffix(1);
    out += '.';
    out += d;
  }
  return out;
}

std::string DateText(double days) {
  const DateTimeParts p = DecodeDateTime(days);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

std::string TimeText(double days) {
  // The decoded milliseconds are left out here, and so in DateTimeText; DateTimeTextWithMs keeps
  // them.
  const DateTimeParts p = DecodeDateTime(days);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string DateTimeText(double days) { return DateText(days) + ' ' + TimeText(days); }

std::string DateTimeTextWithMs(double days, bool date, bool time) {
  const DateTimeParts p = DecodeDateTime(days);
  char buf[40];
  // Length written so far. Each part is appended there, and the blank overwrites the terminator
  // that snprintf left. With neither part chosen the result is empty.
  int n = 0;
  if (date) n += std::snprintf(buf + n, sizeof buf - n, "%04d-%02d-%02d", p.year, p.month, p.day);
  if (date && time) buf[n++] = ' ';
  if (time) {
    n += std::snprintf(buf + n, sizeof buf - n, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    if (p.millisecond != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%03d", p.millisecond);
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

namespace {

// Reads exactly `count` characters as a number; false when the text is too short or has another
// character among them. `out` may already be changed on false. Ranges such as month 1 to 12 are
// not checked here.
bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  // Plain digits, the usual case, are summed by hand; anything else (a sign,
  // say) goes through from_chars so it is judged exactly as before.
  int value = 0;
  std::size_t i = 0;
  for (; i < count; ++i) {
    // Unsigned, so characters below '0' wrap to large numbers and one comparison rejects both
    // sides.
    const unsigned d = static_cast<unsigned char>(s[pos + i]) - unsigned{'0'};
    if (d > 9) break;
    value = value * 10 + static_cast<int>(d);
  }
  if (i == count) {
    out = value;
    return true;
  }
  auto r = std::from_chars(s.data() + pos, s.data() + pos + count, out);
  return r.ec == std::errc() && r.ptr == s.data() + pos + count;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "hh:nn:ss[.f]" at the start of `s`; the number of bytes used, 0 for none.
std::size_t ParseTime(std::string_view s, DateTimeParts& p, bool round_fraction) {
  // The length is tested first, which makes the fixed positions below valid.
  if (s.size() < 8 || s[2] != ':' || s[5] != ':') return 0;
  if (!Digits(s, 0, 2, p.hour) || !Digits(s, 3, 2, p.minute) || !Digits(s, 6, 2, p.second)) return 0;
  std::size_t used = 8;
  if (s.size() > 8 && s[8] == '.') {
    std::size_t i = 9;
    if (round_fraction) {
      double fraction = 0, scale = 0.1;
      for (; i < s.size() && IsDigit(s[i]); ++i, scale /= 10) fraction += (s[i] - '0') * scale;
      // ".1239" gives 123.9 and rounds to 124. ".9999" would round to 1000, a carry into the next
      // second, so it is held at 999.
      p.millisecond = std::min(static_cast<int>(std::lround(fraction * 1000)), 999);
    } else {
      int ms = 0, scale = 100;
      // The scale runs 100, 10, 1 and then 0, so later digits add nothing: ".1239" gives 123.
      for (; i < s.size() && IsDigit(s[i]); ++i, scale /= 10) ms += (s[i] - '0') * scale;
      p.millisecond = ms;
    }
    used = i;
  }
  return used;
}

// What may follow the time: nothing, or a time-zone offset when allowed.
bool IsTimeEnd(std::string_view rest, bool zone_offset) {
  // Only the characters of an offset are checked, since its value is not used.
  if (rest.empty()) return true;
  if (!zone_offset || (rest[0] != '+' && rest[0] != '-')) return false;
  for (char c : rest.substr(1))
    if (!IsDigit(c) && c != ':') return false;
  return true;
}

// "yyyy-mm-dd hh:nn:ss" (or with a 'T'), how date-times are stored: the
// parts read straight from their fixed places. False when `text` has any
// other form; the general parse then judges it.
bool FixedDateTimeParts(std::string_view text, DateTimeParts& p) {
  // Testing the length first keeps every index below within the text.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
      text[13] != ':' || text[16] != ':')
    return false;
  // Two digits at text[i] as a number; -1 when either is no digit.
  const auto two = [text](std::size_t i) {
    const unsigned a = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    const unsigned b = static_cast<unsigned char>(text[i + 1]) - unsigned{'0'};
    return a <= 9 && b <= 9 ? static_cast<int>(a * 10 + b) : -1;
  };
  const int century = two(0), year = two(2), month = two(5), day = two(8);
  const int hour = two(11), minute = two(14), second = two(17);
  // Nothing is written to `p` until all parts are known to be digits, so the general parse starts
  // from an untouched `p`.
  if (century < 0 || year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
  p.year = century * 100 + year;
  p.month = month;
  p.day = day;
  p.hour = hour;
  p.minute = minute;
  p.second = second;
  return true;
}

}  // namespace

std::optional<double> ParseDateTimeText(std::string_view text, DateTimeTextForm form) {
  DateTimeParts p;
  try {
    if (FixedDateTimeParts(text, p)) return EncodeDateTime(p);
    // Dashes at 4 and 7 mark a leading date; without them the text can only be a time.
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
      if (!Digits(text, 0, 4, p.year) || !Digits(text, 5, 2, p.month) || !Digits(text, 8, 2, p.day))
        return std::nullopt;
      if (text.size() == 10) return EncodeDate(p.year, p.month, p.day);
      if (text[10] != ' ' && text[10] != 'T') return std::nullopt;
      const std::string_view rest = text.substr(11);
      const std::size_t used = ParseTime(rest, p, form.round_fraction);
      // The time must be present and complete after a date: "2024-02-29 13:45" leaves five
      // characters, which ParseTime refuses.
      if (used == 0 || !IsTimeEnd(rest.substr(used), form.zone_offset)) return std::nullopt;
      return EncodeDateTime(p);
    }
    const std::size_t used = ParseTime(text, p, form.round_fraction);
    if (used == 0 || !IsTimeEnd(text.substr(used), form.zone_offset)) return std::nullopt;
    return EncodeTime(p.hour, p.minute, p.second, p.millisecond);
  } catch (const vlqz::Error&) {
    // Well-formed text can still name an impossible moment, such as February 30; the caller gets
    // the same empty result as for malformed text.
    return std::nullopt;
  }
}

}  // namespace vlqz::data
