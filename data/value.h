// A single typed value, null included: what a query parameter holds and what
// a dataset gives or takes when a whole value is moved between records.
// Datasets store their records column-typed and do not use this per cell.
#ifndef VLQZ_DATA_VALUE_H_
#define VLQZ_DATA_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vlqz::data {

class Value {
 public:
  enum class Kind : std::uint8_t {
    kNull,
    kInteger,
    kFloat,
    kCurrency,
    kBoolean,
    kText,
    kBytes,
    kDate,
    kTime,
    kDateTime,
    kGuid,
  };

  Value() = default;  // null

  static Value Integer(std::int64_t v) { return Value(Kind::kInteger, v, 0); }
  static Value Float(double v) { return Value(Kind::kFloat, 0, v); }
  // `scaled` is the amount x 10000.
  static Value Currency(std::int64_t scaled) { return Value(Kind::kCurrency, scaled, 0); }
  static Value Boolean(bool v) { return Value(Kind::kBoolean, v ? 1 : 0, 0); }
  static Value Text(std::string_view v) { return Value(Kind::kText, v); }
  static Value Bytes(std::string_view v) { return Value(Kind::kBytes, v); }
  static Value Date(double days) { return Value(Kind::kDate, 0, days); }
  static Value Time(double days) { return Value(Kind::kTime, 0, days); }
  static Value DateTime(double days) { return Value(Kind::kDateTime, 0, days); }
  // The braced text form, such as "{0F8FAD5B-D9CB-469F-A165-70867728950E}".
  static Value Guid(std::string_view v) { return Value(Kind::kGuid, v); }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }

  // Raw payloads: integer, currency (scaled) and boolean (0/1) use int_;
  // float, date, time and date-time use float_; text, bytes and GUID text_.
  std::int64_t int_value() const { return int_; }
  double float_value() const { return float_; }
  const std::string& text() const { return text_; }

  // Conversions in the manner of a field: null gives 0, false or "".
  std::int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  std::string AsString() const;

  bool operator==(const Value&) const = default;

 private:
  Value(Kind k, std::int64_t i, double d) : kind_(k), int_(i), float_(d) {}
  Value(Kind k, std::string_view s) : kind_(k), text_(s) {}

  Kind kind_ = Kind::kNull;
  std::int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
};

}  // namespace vlqz::data

#endif  // VLQZ_DATA_VALUE_H_
