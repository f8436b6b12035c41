/*
 * Converts a value of any kind to an integer, a double, a boolean or text. Each method switches on
 * the kind to pick the one payload member that holds the data. Numeric conversions of text parse
 * it and throw when it is no number, while the boolean and text conversions do not parse numbers.
 */
#include "data/value.h"

#include <cmath>

#include "base/error.h"
#include "data/text_convert.h"

namespace vlqz::data {
namespace {

bool EqualsTrue(std::string_view s) {
  if (s.size() != 4) return false;
  const char* t = "true";
  for (int i = 0; i < 4; ++i)
    if ((s[i] | 0x20) != t[i]) return false;
  return true;
}

}  // namespace

std::int64_t Value::AsInt64() const {
  switch (kind_) {
    case Kind::kNull: return 0;
    case Kind::kInteger:
    case Kind::kBoolean: return int_;
    // Drops the fraction toward zero: 19999, which is 1.9999, gives 1.
    case Kind::kCurrency: return int_ / 10000;
    case Kind::kFloat:
    case Kind::kDate:
    case Kind::kTime:
    case Kind::kDateTime:
      // Keeps the rounding within 64 bits, whose limit is near 9.22e18. Written as a negation so
      // that NaN, which fails every comparison, throws too.
      if (!(std::fabs(float_) < 9.2e18)) throw Error("Value out of range");
      // Halves round away from zero: 2.5 gives 3.
      return std::llround(float_);
    case Kind::kText:
    case Kind::kBytes:
    case Kind::kGuid:
      if (auto v = ParseInt64(text_)) return *v;
      throw Error("'" + text_ + "' is not a valid integer");
  }
  return 0;
}

double Value::AsDouble() const {
  switch (kind_) {
    case Kind::kNull: return 0;
    case Kind::kInteger:
    case Kind::kBoolean: return static_cast<double>(int_);
    case Kind::kCurrency: return static_cast<double>(int_) / 10000.0;
    case Kind::kFloat:
    case Kind::kDate:
    case Kind::kTime:
    case Kind::kDateTime: return float_;
    case Kind::kText:
    case Kind::kBytes:
    case Kind::kGuid:
      if (auto v = ParseDouble(text_)) return *v;
      throw Error("'" + text_ + "' is not a valid number");
  }
  return 0;
}

bool Value::AsBoolean() const {
  switch (kind_) {
    case Kind::kNull: return false;
    case Kind::kInteger:
    case Kind::kBoolean:
    // The scaled amount is tested, so 0.0001 is true even though AsInt64 gives 0.
    case Kind::kCurrency: return int_ != 0;
    case Kind::kFloat:
    case Kind::kDate:
    case Kind::kTime:
    case Kind::kDateTime: return float_ != 0;
    case Kind::kText:
    case Kind::kBytes:
    // Any text other than "true" is false, "1" included.
    case Kind::kGuid: return EqualsTrue(text_);
  }
  return false;
}

std::string Value::AsString() const {
  switch (kind_) {
    case Kind::kNull: return {};
    case Kind::kInteger: return Int64Text(int_);
    case Kind::kBoolean: return int_ ? "True" : "False";
    case Kind::kCurrency: return CurrencyPlainText(int_);
    case Kind::kFloat: return DoubleText(float_);
    case Kind::kDate: return DateText(float_);
    case Kind::kTime: return TimeText(float_);
    // Milliseconds are not part of this text.
    case Kind::kDateTime: return DateTimeText(float_);
    case Kind::kText:
    case Kind::kBytes:
    case Kind::kGuid: return text_;
  }
  return {};
}

}  // namespace vlqz::data
