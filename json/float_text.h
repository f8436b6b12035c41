// Number and currency texts of the JSON forms, and the process locale's
// separators (the C locale unless the process configured another).
#ifndef VLQZ_JSON_FLOAT_TEXT_H_
#define VLQZ_JSON_FLOAT_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vlqz::json {

// Float text: the value rounded to at most 15 significant digits, trailing
// zeros dropped; fixed notation when the value is 0 or its magnitude is at
// least 0.00001 with at most 15 digits before the point, otherwise a mantissa,
// "E" and the exponent without plus sign or leading zeros (1E20, 1.5E-6).
// Infinities and NaN give "INF", "-INF" and "NAN".
void AppendFloatText(std::string& out, double value, std::string_view decimal_separator = ".");
std::string FloatText(double value, std::string_view decimal_separator = ".");

// As FloatText but with as many digits as it takes to read back the same
// double (used when a parsed JSON number is written or read back as text).
std::string ShortestNumberText(double value, std::string_view decimal_separator = ".");

// The pattern "0.00##": at least two, at most four decimals; `scaled` is the
// amount x 10000. No thousands separators.
std::string CurrencyText(std::int64_t scaled, std::string_view decimal_separator);

// Read at call time from the process locale.
std::string LocaleDecimalSeparator();
std::string LocaleTimeSeparator();

}  // namespace vlqz::json

#endif  // VLQZ_JSON_FLOAT_TEXT_H_
