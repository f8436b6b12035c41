#include "json/float_text.h"

#include <langinfo.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>

namespace vlqz::json {
namespace {

// Lays out decimal digits d1 d2 ... dn meaning d1.d2...dn x 10^exp.
void Layout(std::string& out, bool negative, std::string_view digits, int exp, std::string_view sep) {
  while (digits.size() > 1 && digits.back() == '0') digits.remove_suffix(1);
  if (negative) out += '-';
  const int n = static_cast<int>(digits.size());
  if (exp >= -5 && exp <= 14) {
    if (exp >= 0) {
      // The integer part: the leading digits, then zeros up to the point.
      const int whole = n < exp + 1 ? n : exp + 1;
      out.append(digits.substr(0, static_cast<std::size_t>(whole)));
      out.append(static_cast<std::size_t>(exp + 1 - whole), '0');
      if (n > exp + 1) {
        out += sep;
        out.append(digits.substr(exp + 1));
      }
    } else {
      out += '0';
      out += sep;
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits);
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += sep;
    out.append(digits.substr(1));
  }
  out += 'E';
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, exp);
  out.append(buf, r.ptr);
}

// Splits to_chars scientific output "-d.ddde-05" into sign, digits, exponent.
// Lays out the output of to_chars in scientific form ("-1.25e+02").
void LayoutScientific(std::string& out, std::string_view text, std::string_view sep) {
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exp = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  char digits[32];
  std::size_t n = 0;
  for (char c : mantissa)
    if (c != '.') digits[n++] = c;
  Layout(out, negative, std::string_view(digits, n), exp, sep);
}

void AppendScientific(std::string& out, double value, int precision, std::string_view sep) {
  char buf[64];
  auto r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific)
                         : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision);
  LayoutScientific(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), sep);
}

bool AppendSpecial(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NAN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
  } else if (value == 0) {
    out += '0';
  } else {
    return false;
  }
  return true;
}

}  // namespace

void AppendFloatText(std::string& out, double value, std::string_view sep) {
  if (AppendSpecial(out, value)) return;
  // The shortest text that reads back as the value is cheap to make. When it
  // has at most 15 significant digits it is also the value rounded to 15
  // digits (the value lies within half a unit of its 17th digit of it), so
  // the slower fixed-precision conversion is only needed for longer ones.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t digits = 0;
  for (char c : text.substr(0, text.find('e'))) digits += c >= '0' && c <= '9';
  if (digits <= 15)
    LayoutScientific(out, text, sep);
  else
    AppendScientific(out, value, 14, sep);
}

std::string FloatText(double value, std::string_view sep) {
  std::string out;
  AppendFloatText(out, value, sep);
  return out;
}

std::string ShortestNumberText(double value, std::string_view sep) {
  std::string out;
  if (!AppendSpecial(out, value)) AppendScientific(out, value, -1, sep);
  return out;
}

std::string CurrencyText(std::int64_t scaled, std::string_view sep) {
  std::string out = scaled < 0 ? "-" : "";
  const std::uint64_t mag = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, mag / 10000);
  out.append(buf, r.ptr);
  const auto frac = static_cast<unsigned>(mag % 10000);
  char d[4] = {char('0' + frac / 1000), char('0' + frac / 100 % 10), char('0' + frac / 10 % 10), char('0' + frac % 10)};
  std::size_t n = 4;
  while (n > 2 && d[n - 1] == '0') --n;
  out += sep;
  out.append(d, n);
  return out;
}

std::string LocaleDecimalSeparator() {
  const lconv* lc = std::localeconv();
  if (lc == nullptr || lc->decimal_point == nullptr || *lc->decimal_point == '\0') return ".";
  return lc->decimal_point;
}

std::string LocaleTimeSeparator() {
  // The text between the hour and the minute in the locale's time format.
  const char* fmt = nl_langinfo(T_FMT);
  if (fmt == nullptr) return ":";
  std::string_view f(fmt);
  for (std::size_t i = 0; i + 1 < f.size(); ++i) {
    if (f[i] != '%') continue;
    char c = f[i + 1];
    if (c == 'E' || c == 'O') {
      if (i + 2 >= f.size()) break;
      c = f[i + 2];
      ++i;
    }
    if (c == 'T' || c == 'R' || c == 'r') return ":";
    if (c == 'H' || c == 'I' || c == 'k' || c == 'l') {
      const std::size_t start = i + 2;
      const std::size_t next = f.find('%', start);
      if (next == std::string_view::npos || next == start) return ":";
      return std::string(f.substr(start, next - start));
    }
  }
  return ":";
}

}  // namespace vlqz::json
