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
// The date ("yyyy-mm-dd"), the time ("hh:nn:ss", then ".zzz" when the
// milliseconds are not zero) or both with a blank between, as `date` and
// `time` choose: the form the database engines read and write.
std::string DateTimeTextWithMs(double days, bool date, bool time);

// The variants of date-time text that ParseDateTimeText accepts.
struct DateTimeTextForm {
  // Digits of a second's fraction beyond the milliseconds round the
  // milliseconds (to 999 at the most) instead of being cut off.
  bool round_fraction = false;
  // A time-zone offset after the time ("+01", "-05:30") is allowed and
  // ignored: the value is the wall-clock time written.
  bool zone_offset = false;
};

// Day count of "yyyy-mm-dd", "hh:nn:ss[.f]" or "yyyy-mm-dd[ T]hh:nn:ss[.f]";
// nullopt for any other text and for parts out of range.
std::optional<double> ParseDateTimeText(std::string_view text, DateTimeTextForm form = {});

}  // namespace vlqz::data

#endif  // VLQZ_DATA_TEXT_CONVERT_H_
