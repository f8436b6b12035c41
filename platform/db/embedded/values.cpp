#include "platform/db/embedded/values.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/error.h"
#include "base/guid.h"
#include "data/datetime.h"
#include "data/text_convert.h"

namespace vlqz::db::embedded {
namespace {

using data::TFieldType;
using data::Value;

void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string DateTimeTextWithMs(double days, bool date, bool time) {
  data::DateTimeParts p = data::DecodeDateTime(days);
  char buf[40];
  int n = 0;
  if (date) n += std::snprintf(buf + n, sizeof buf - n, "%04d-%02d-%02d", p.year, p.month, p.day);
  if (date && time) buf[n++] = ' ';
  if (time) {
    n += std::snprintf(buf + n, sizeof buf - n, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    if (p.millisecond != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%03d", p.millisecond);
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  // Plain digits, the usual case, are summed by hand; anything else (a sign,
  // say) goes through from_chars so it is judged exactly as before.
  int value = 0;
  std::size_t i = 0;
  for (; i < count; ++i) {
    const unsigned d = static_cast<unsigned char>(s[pos + i]) - unsigned{'0'};
    if (d > 9) break;
    value = value * 10 + static_cast<int>(d);
  }
  if (i == count) {
    out = value;
    return true;
  }
  auto r = std::from_chars(s.data() + pos, s.data() + pos + count, out);
  return r.ec == std::errc() && r.ptr == s.data() + pos + count;
}

// "hh:nn:ss[.zzz]" at the start of `s`; the number of bytes used, 0 for none.
std::size_t ParseTime(std::string_view s, data::DateTimeParts& p) {
  if (s.size() < 8 || s[2] != ':' || s[5] != ':') return 0;
  if (!Digits(s, 0, 2, p.hour) || !Digits(s, 3, 2, p.minute) || !Digits(s, 6, 2, p.second)) return 0;
  std::size_t used = 8;
  if (s.size() > 8 && s[8] == '.') {
    std::size_t i = 9;
    int ms = 0, scale = 100;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      ms += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    p.millisecond = ms;
    used = i;
  }
  return used;
}

// "yyyy-mm-dd hh:nn:ss" (or with a 'T'), how date-times are stored: the
// parts read straight from their fixed places. False when `text` has any
// other form; the general parse below then judges it.
bool FixedDateTimeParts(std::string_view text, data::DateTimeParts& p) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
      text[13] != ':' || text[16] != ':')
    return false;
  // Two digits at text[i] as a number; -1 when either is no digit.
  const auto two = [text](std::size_t i) {
    const unsigned a = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    const unsigned b = static_cast<unsigned char>(text[i + 1]) - unsigned{'0'};
    return a <= 9 && b <= 9 ? static_cast<int>(a * 10 + b) : -1;
  };
  const int century = two(0), year = two(2), month = two(5), day = two(8);
  const int hour = two(11), minute = two(14), second = two(17);
  if (century < 0 || year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
  p.year = century * 100 + year;
  p.month = month;
  p.day = day;
  p.hour = hour;
  p.minute = minute;
  p.second = second;
  return true;
}

}  // namespace

std::optional<double> ParseDateTimeText(std::string_view text) {
  data::DateTimeParts p;
  try {
    if (FixedDateTimeParts(text, p)) return data::EncodeDateTime(p);
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
      if (!Digits(text, 0, 4, p.year) || !Digits(text, 5, 2, p.month) || !Digits(text, 8, 2, p.day))
        return std::nullopt;
      if (text.size() == 10) return data::EncodeDate(p.year, p.month, p.day);
      if (text[10] != ' ' && text[10] != 'T') return std::nullopt;
      std::string_view rest = text.substr(11);
      std::size_t used = ParseTime(rest, p);
      if (used == 0 || used != rest.size()) return std::nullopt;
      return data::EncodeDateTime(p);
    }
    std::size_t used = ParseTime(text, p);
    if (used == 0 || used != text.size()) return std::nullopt;
    return data::EncodeTime(p.hour, p.minute, p.second, p.millisecond);
  } catch (const vlqz::Error&) {
    return std::nullopt;
  }
}

void BindValue(sqlite3_stmt* stmt, int index, const Value& value, TFieldType type) {
  switch (value.kind()) {
    case Value::Kind::kNull: sqlite3_bind_null(stmt, index); return;
    case Value::Kind::kInteger:
    case Value::Kind::kBoolean: sqlite3_bind_int64(stmt, index, value.int_value()); return;
    case Value::Kind::kCurrency:
      sqlite3_bind_double(stmt, index, static_cast<double>(value.int_value()) / 10000.0);
      return;
    case Value::Kind::kFloat: sqlite3_bind_double(stmt, index, value.float_value()); return;
    case Value::Kind::kDate: BindText(stmt, index, DateTimeTextWithMs(value.float_value(), true, false)); return;
    case Value::Kind::kTime: BindText(stmt, index, DateTimeTextWithMs(value.float_value(), false, true)); return;
    case Value::Kind::kDateTime: BindText(stmt, index, DateTimeTextWithMs(value.float_value(), true, true)); return;
    case Value::Kind::kBytes:
      sqlite3_bind_blob(stmt, index, value.text().data(), static_cast<int>(value.text().size()), SQLITE_TRANSIENT);
      return;
    case Value::Kind::kGuid:
    case Value::Kind::kText:
      if (value.kind() == Value::Kind::kGuid || type == TFieldType::ftGuid) {
        auto guid = NormalizeGuid(value.text());
        if (!guid) throw vlqz::Error("'" + value.text() + "' is not a valid GUID");
        BindText(stmt, index, *guid);
        return;
      }
      BindText(stmt, index, value.text());
      return;
  }
}

void ReadColumn(sqlite3_stmt* stmt, int col, data::DataSet& rows, std::size_t field) {
  const int kind = sqlite3_column_type(stmt, col);
  if (kind == SQLITE_NULL) return;  // appended records start null
  const TFieldType type = rows.field(field).type;
  switch (data::StorageOf(type)) {
    case data::Storage::kInt:
      if (kind == SQLITE_TEXT && type == TFieldType::ftBoolean) {
        std::string_view t(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
        rows.SetBoolean(field, t == "1" || t == "true" || t == "TRUE" || t == "True");
      } else if (kind == SQLITE_FLOAT) {
        rows.SetInteger(field, std::llround(sqlite3_column_double(stmt, col)));
      } else {
        rows.SetInteger(field, sqlite3_column_int64(stmt, col));
      }
      return;
    case data::Storage::kFloat:
    case data::Storage::kCurrency: {
      const bool dated = type == TFieldType::ftDate || type == TFieldType::ftTime || type == TFieldType::ftDateTime ||
                         type == TFieldType::ftTimeStamp;
      if (dated && kind == SQLITE_TEXT) {
        std::string_view t(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
        auto days = ParseDateTimeText(t);
        if (days) rows.SetFloat(field, *days);
        return;  // text that is no date-time reads as null
      }
      if (type == TFieldType::ftCurrency)
        rows.SetCurrency(field, sqlite3_column_double(stmt, col));
      else
        rows.SetFloat(field, sqlite3_column_double(stmt, col));
      return;
    }
    case data::Storage::kText: {
      const unsigned char* t = sqlite3_column_text(stmt, col);
      rows.SetText(field, std::string_view(reinterpret_cast<const char*>(t),
                                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))));
      return;
    }
    case data::Storage::kBytes: {
      const void* b = sqlite3_column_blob(stmt, col);
      rows.SetBytes(field, std::string_view(static_cast<const char*>(b),
                                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))));
      return;
    }
    case data::Storage::kNone: return;
  }
}

}  // namespace vlqz::db::embedded
