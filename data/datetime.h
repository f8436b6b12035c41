// Date-time values as the application holds them: a double counting days since
// 30 December 1899 00:00, the fraction being the time of day (0.5 = noon).
// A date is the whole day count, a time the fraction alone.
#ifndef VLQZ_DATA_DATETIME_H_
#define VLQZ_DATA_DATETIME_H_

#include <cstdint>

namespace vlqz::data {

// The day number of 1 January 1970.
inline constexpr double kUnixEpochDay = 25569.0;
inline constexpr std::int64_t kMsPerDay = 86'400'000;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Throw vlqz::Error("Invalid date") / ("Invalid time") for out-of-range parts
// (years 1 to 9999; hour 0-23, minute and second 0-59, millisecond 0-999).
double EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int minute, int second, int millisecond);
double EncodeDateTime(const DateTimeParts& parts);

// Splits a value into its parts, the time rounded to the millisecond.
// Throws vlqz::Error("Invalid date") outside 1 January 1 to 31 December 9999.
DateTimeParts DecodeDateTime(double value);

// The local wall-clock time of an instant (seconds since the Unix epoch plus
// milliseconds), in the process's time zone (TZ).
double LocalDateTime(std::int64_t unix_seconds, int millisecond);
// The current local wall-clock time.
double NowLocal();

}  // namespace vlqz::data

#endif  // VLQZ_DATA_DATETIME_H_
