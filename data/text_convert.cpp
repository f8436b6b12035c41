#include "data/text_convert.h"

#include <charconv>
#include <cstdio>

#include "data/datetime.h"

namespace vlqz::data {

std::string Int64Text(std::int64_t v) {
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
  const std::uint64_t mag = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  out += std::to_string(mag / 10000);
  std::uint64_t frac = mag % 10000;
  if (frac != 0) {
    char digits[5];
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
  const DateTimeParts p = DecodeDateTime(days);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string DateTimeText(double days) { return DateText(days) + ' ' + TimeText(days); }

}  // namespace vlqz::data
