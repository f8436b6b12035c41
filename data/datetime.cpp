/*
 * Converts between calendar parts and day-count doubles. Dates go through whole days from 1970,
 * shifted by kUnixEpochDay, and times through whole milliseconds. Encoding checks the parts and
 * throws on a bad one; decoding rounds once and then splits integers, so no part is rounded
 * separately. The system clock enters through NowLocal, which passes by way of LocalDateTime to
 * EncodeDateTime.
 */
#include "data/datetime.h"

#include <cmath>
#include <ctime>

#include "base/error.h"

namespace vlqz::data {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so the leap day comes last and January and February count to the
  // year before. For 2024-03-05, era is 5, yoe 24, doy 4 and doe 8770, which gives 730485 + 8770 -
  // 719468 = 19787.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Integer division truncates toward zero, so a negative count is lowered first to get the floor
  // and keep doe within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// 0001-01-01 and 9999-12-31 as day counts.
constexpr double kMinDay = -693593.0;
constexpr double kMaxDay = 2958465.0;

}  // namespace

double EncodeDate(int year, int month, int day) {
  // The month is tested before DaysInMonth is called, because that function indexes its table with
  // it unchecked.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw Error("Invalid date");
  return static_cast<double>(DaysFromCivil(year, month, day)) + kUnixEpochDay;
}

double EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    throw Error("Invalid time");
  const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(ms) / kMsPerDay;
}

double EncodeDateTime(const DateTimeParts& p) {
  const double date = EncodeDate(p.year, p.month, p.day);
  const double time = EncodeTime(p.hour, p.minute, p.second, p.millisecond);
  // Before day 0 the fraction still counts forward from midnight.
  return date < 0 ? date - time : date + time;
}

DateTimeParts DecodeDateTime(double value) {
  // The negated test also rejects NaN. The lower limit lies a day further out because times before
  // day 0 run downward: 0001-01-01 18:00 is -693593.75.
  if (!(value >= kMinDay - 1 && value < kMaxDay + 1)) throw Error("Invalid date");
  // Round to the millisecond first so 23:59:59.9996 becomes the next day.
  const std::int64_t total = std::llround(value * kMsPerDay);
  // For -1.25 this gives day -1 and a remainder of -21,600,000 ms, whose sign is then dropped to
  // give 06:00 on 1899-12-29.
  const std::int64_t days = total / kMsPerDay;  // toward zero, like the value
  std::int64_t ms = total % kMsPerDay;
  if (ms < 0) ms = -ms;
  DateTimeParts p;
  CivilFromDays(days - static_cast<std::int64_t>(kUnixEpochDay), p.year, p.month, p.day);
  p.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.second = static_cast<int>(ms % 60);
  ms /= 60;
  p.minute = static_cast<int>(ms % 60);
  p.hour = static_cast<int>(ms / 60);
  return p;
}

double LocalDateTime(std::int64_t unix_seconds, int millisecond) {
  const auto t = static_cast<time_t>(unix_seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) throw Error("Invalid date");
  DateTimeParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // leap second
  p.millisecond = millisecond;
  return EncodeDateTime(p);
}

double NowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The nanoseconds are cut to milliseconds, not rounded, so the result stays within the 0 to 999
  // that EncodeTime accepts.
  return LocalDateTime(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1'000'000));
}

}  // namespace vlqz::data
