// Plain text conversions shared by values and datasets: C-locale numbers,
// ISO-like date-times, "True"/"False". The JSON forms have their own rules.
#ifndef VLQZ_DATA_TEXT_CONVERT_H_
#define VLQZ_DATA_TEXT_CONVERT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/number_text.h"

namespace vlqz::data {

std::string Int64Text(std::int64_t v);
// Shortest text that reads back to the same double.
std::string DoubleText(double v);
// "12.5" for the scaled currency 125000.
std::string CurrencyPlainText(std::int64_t scaled);
// "yyyy-mm-dd", "hh:nn:ss" and "yyyy-mm-dd hh:nn:ss".
std::string DateText(double days);
std::string TimeText(double days);
std::string DateTimeText(double days);

}  // namespace vlqz::data

#endif  // VLQZ_DATA_TEXT_CONVERT_H_
