/*
 * Gives query parameters a field type and, in the modes that bind, a value converted from request
 * text. HeaderWhenNeeded runs first and its result goes into TypeAndBindParams, which picks each
 * type from the header lines or the analyzer's list and passes it to BindParam. BindParam looks
 * the text up by name and sends it to the reader for that type. The float and date readers must
 * consume their whole text, or they throw an error that quotes it. They depend on process state:
 * the C locale for the decimal separator and TZ for local time.
 */
#include "api/sql/param_binding.h"

#include <clocale>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include "base/error.h"
#include "base/text.h"
#include "data/datetime.h"
#include "data/text_convert.h"
#include "platform/db/sql/tokenizer.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

using data::TFieldType;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only, so a line break at either end stays in the text.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads `n` digits at `pos` into `out`.
bool Digits(std::string_view s, std::size_t& pos, int n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!IsDigit(c)) return false;
    out = out * 10 + (c - '0');
  }
  // The position moves only after all `n` digits were read, so a failed call leaves `pos`
  // unchanged, though `out` may hold part of the number.
  pos += n;
  return true;
}

bool Take(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Days from 1 January 1970 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the year from 1 March: 1 April gives (153 + 2) / 5 = 31.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 to 1970. For 1 January 1970: era 4, yoe
  // 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// `m` must be 1 to 12, since it indexes the table; the caller checks the month first.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<std::string> FindRequestValue(const RequestValues& values, std::string_view name) {
  for (const auto& [n, v] : values)
    if (EqualsIgnoreCase(n, name)) return v;
  return std::nullopt;
}

std::vector<sql::HeaderLine> HeaderWhenNeeded(const ParameterList* list, std::string_view sql, sql::HeaderTrim trim) {
  // TypeAndBindParams prefers any header lines to the list, so a valid list must come with an
  // empty header to be used.
  if (list && list->valid()) return {};
  return sql::ReadParamsHeader(sql, trim);
}

double ReadLocaleFloat(std::string_view text, char decimal_separator) {
  auto fail = [&] { return vlqz::Error("'" + std::string(text) + "' is not a valid floating point value"); };
  std::string_view s = TrimBlanks(text);
  // [sign] digits [sep digits] [(e|E) [sign] digits], at least one mantissa digit.
  std::string plain;
  // The number is rebuilt with '.' whatever separator it came with: with ',' the text " +3,5E2 "
  // becomes "3.5e2", which is 350.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
  bool mantissa = false;
  while (i < s.size() && IsDigit(s[i])) plain += s[i++], mantissa = true;
  if (i < s.size() && s[i] == decimal_separator) {
    plain += '.';
    ++i;
    while (i < s.size() && IsDigit(s[i])) plain += s[i++], mantissa = true;
  }
  if (!mantissa) throw fail();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
    bool exponent = false;
    while (i < s.size() && IsDigit(s[i])) plain += s[i++], exponent = true;
    if (!exponent) throw fail();
  }
  if (i != s.size()) throw fail();
  if (plain[0] == '+') plain.erase(0, 1);
  auto v = ParseDouble(plain);
  // The grammar lets "1e999" through; no value and an infinite one both end in the error here.
  if (!v || !std::isfinite(*v)) throw fail();
  return *v;
}

double ReadLocaleFloat(std::string_view text) {
  const std::lconv* conv = std::localeconv();
  char sep = conv && conv->decimal_point && conv->decimal_point[0] ? conv->decimal_point[0] : '.';
  return ReadLocaleFloat(text, sep);
}

double ReadIso8601Local(std::string_view text) {
  auto fail = [&] { return vlqz::Error("'" + std::string(text) + "' is not a valid ISO 8601 date"); };
  std::size_t pos = 0;
  // The zero defaults make a bare date midnight UTC, so its local time is shifted like any other.
  int year, month, day, hour = 0, minute = 0, second = 0, offset_minutes = 0;
  double fraction = 0;
  if (!Digits(text, pos, 4, year) || !Take(text, pos, '-') || !Digits(text, pos, 2, month) || !Take(text, pos, '-') ||
      !Digits(text, pos, 2, day))
    throw fail();
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) throw fail();
  if (Take(text, pos, 'T')) {
    if (!Digits(text, pos, 2, hour) || !Take(text, pos, ':') || !Digits(text, pos, 2, minute)) throw fail();
    if (Take(text, pos, ':')) {
      if (!Digits(text, pos, 2, second)) throw fail();
      if (Take(text, pos, '.') || Take(text, pos, ',')) {
        double scale = 0.1;
        std::size_t start = pos;
        // Each digit weighs a tenth of the one before: "250" adds 0.2 + 0.05 + 0 = 0.25.
        for (; pos < text.size() && IsDigit(text[pos]); ++pos, scale /= 10) fraction += (text[pos] - '0') * scale;
        if (pos == start) throw fail();
      }
    }
    if (hour > 23 || minute > 59 || second > 59) throw fail();
    if (Take(text, pos, 'Z')) {
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      int sign = text[pos++] == '-' ? -1 : 1;
      int oh = 0, om = 0;
      if (!Digits(text, pos, 2, oh)) throw fail();
      if (Take(text, pos, ':')) {
        if (!Digits(text, pos, 2, om)) throw fail();
      } else if (pos < text.size()) {
        if (!Digits(text, pos, 2, om)) throw fail();
      }
      if (oh > 23 || om > 59) throw fail();
      offset_minutes = sign * (oh * 60 + om);
    }
  }
  if (pos != text.size()) throw fail();

  int ms = static_cast<int>(std::lround(fraction * 1000));
  // Subtracting the offset gives UTC: 20:00-0330 has offset -210 minutes and becomes 23:30.
  std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                         static_cast<std::int64_t>(offset_minutes) * 60;
  // Rounding can reach a full second: .9996 gives 1000 ms, carried as one second and 0 ms.
  if (ms >= 1000) {
    ++seconds;
    ms -= 1000;
  }
  ::tzset();  // follow the current TZ
  return data::LocalDateTime(seconds, ms);
}

void BindParam(data::Param& param, TFieldType type, const RequestValues& values) {
  auto text = FindRequestValue(values, param.name());
  if (!text) {
    log::Debug("Parameter not found in data from remote", param.name());
    return;
  }
  // The text is converted before the setter runs, so a conversion that throws leaves the parameter
  // as it was.
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftMemo:
    case TFieldType::ftWideString:
    case TFieldType::ftWideMemo: param.SetAsString(*text); break;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLongWord:
    case TFieldType::ftShortint:
    case TFieldType::ftByte: param.SetAsInteger(ReadInt32(*text)); break;
    case TFieldType::ftBoolean: param.SetAsBoolean(Lower(*text).find("true") != std::string::npos); break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftSingle: param.SetAsFloat(ReadLocaleFloat(*text)); break;
    // The time is cut off after the shift to local time, so the date is the local one, which can
    // differ from the date written in the text.
    case TFieldType::ftDate: param.SetAsDate(std::trunc(ReadIso8601Local(*text))); break;
    case TFieldType::ftTime: {
      double local = ReadIso8601Local(*text);
      // std::trunc rounds toward zero, so a negative day count leaves a negative remainder: -1.25
      // gives -0.25, stored as 0.25.
      param.SetAsTime(std::fabs(local - std::trunc(local)));
      break;
    }
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: param.SetAsDateTime(ReadIso8601Local(*text)); break;
    default: log::Debug("Unknown Param Type" + param.name(), static_cast<std::int64_t>(type)); break;
  }
}

void TypeAndBindParams(data::Params& params, const ParameterList* list, const std::vector<sql::HeaderLine>& header,
                       const RequestValues& values, QueryMode mode) {
  if (params.empty()) return;
  if (!list && header.empty()) throw vlqz::Error("Unable to Parse SQL for Parameters");
  const bool bind = BindsValues(mode);
  for (data::Param& param : params) {
    TFieldType type = TFieldType::ftUnknown;
    // The source is chosen for the whole query: once there are header lines, a name absent from
    // them stays ftUnknown even if the list has it.
    if (!header.empty()) {
      if (auto name = sql::HeaderTypeOf(header, param.name()))
        type = data::FieldTypeFromName(*name).value_or(TFieldType::ftUnknown);
    } else {
      // The list cannot be null here, as the check above threw for that. The loop runs on after a
      // match, which lets a later duplicate win.
      for (const auto& entry : list->entries())
        if (entry.name == param.name()) type = entry.type;
    }
    param.set_type(type);
    if (bind) BindParam(param, type, values);
  }
}

}  // namespace vlqz::api
