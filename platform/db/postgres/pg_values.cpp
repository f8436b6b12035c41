#include "platform/db/postgres/pg_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/datetime.h"
#include "base/error.h"
#include "base/guid.h"

namespace vlqz::db::postgres {
namespace {

using data::TFieldType;
using data::Value;

std::string DateTimeText(double days, bool date, bool time) {
  const data::DateTimeParts p = data::DecodeDateTime(days);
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

bool Number(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  auto r = std::from_chars(s.data() + pos, s.data() + pos + count, out);
  return r.ec == std::errc() && r.ptr == s.data() + pos + count;
}

// "hh:nn:ss[.f]" at the start of `s`; the bytes used, 0 for none.
std::size_t ParseTime(std::string_view s, data::DateTimeParts& p) {
  if (s.size() < 8 || s[2] != ':' || s[5] != ':') return 0;
  if (!Number(s, 0, 2, p.hour) || !Number(s, 3, 2, p.minute) || !Number(s, 6, 2, p.second)) return 0;
  std::size_t used = 8;
  if (s.size() > 8 && s[8] == '.') {
    std::size_t i = 9;
    double fraction = 0, scale = 0.1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      fraction += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    p.millisecond = static_cast<int>(std::lround(fraction * 1000));
    if (p.millisecond > 999) p.millisecond = 999;
    used = i;
  }
  return used;
}

// A time-zone offset ("+01", "-05:30") or nothing.
bool IsZone(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest[0] != '+' && rest[0] != '-') return false;
  for (char c : rest.substr(1))
    if (!(c >= '0' && c <= '9') && c != ':') return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<double> ParsePgDateTime(std::string_view text) {
  data::DateTimeParts p;
  try {
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
      if (!Number(text, 0, 4, p.year) || !Number(text, 5, 2, p.month) || !Number(text, 8, 2, p.day))
        return std::nullopt;
      if (text.size() == 10) return data::EncodeDate(p.year, p.month, p.day);
      if (text[10] != ' ' && text[10] != 'T') return std::nullopt;
      const std::string_view rest = text.substr(11);
      const std::size_t used = ParseTime(rest, p);
      if (used == 0 || !IsZone(rest.substr(used))) return std::nullopt;
      return data::EncodeDateTime(p);
    }
    const std::size_t used = ParseTime(text, p);
    if (used == 0 || !IsZone(text.substr(used))) return std::nullopt;
    return data::EncodeTime(p.hour, p.minute, p.second, p.millisecond);
  } catch (const vlqz::Error&) {
    return std::nullopt;
  }
}

PgFieldType MapPgType(unsigned int oid, int typmod, bool generated_key) {
  switch (oid) {
    case kInt2Oid: return {TFieldType::ftSmallint, 0};
    case kInt4Oid: return {generated_key ? TFieldType::ftAutoInc : TFieldType::ftInteger, 0};
    case kInt8Oid: return {generated_key ? TFieldType::ftAutoInc : TFieldType::ftLargeint, 0};
    case kBoolOid: return {TFieldType::ftBoolean, 0};
    case kVarcharOid:
    case kBpcharOid: return {TFieldType::ftString, typmod > 4 ? typmod - 4 : 255};
    case kTextOid: return {TFieldType::ftMemo, 0};
    case kFloat4Oid:
    case kFloat8Oid: return {TFieldType::ftFloat, 0};
    case kMoneyOid: return {TFieldType::ftCurrency, 0};
    case kNumericOid: return {TFieldType::ftBCD, typmod >= 4 ? ((typmod - 4) >> 16) & 0xFFFF : 0};
    case kDateOid: return {TFieldType::ftDate, 0};
    case kTimeOid: return {TFieldType::ftTime, 0};
    case kTimestampOid:
    case kTimestamptzOid: return {TFieldType::ftDateTime, 0};
    case kUuidOid: return {TFieldType::ftGuid, 38};
    case kByteaOid: return {TFieldType::ftBlob, 0};
    default: return {TFieldType::ftMemo, 0};
  }
}

PgValue ToPgValue(const Value& value, TFieldType type) {
  PgValue v;
  v.null = false;
  switch (value.kind()) {
    case Value::Kind::kNull:
      v.null = true;
      switch (type) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftLargeint:
        case TFieldType::ftAutoInc:
        case TFieldType::ftWord: v.type = kInt8Oid; break;
        case TFieldType::ftBoolean: v.type = kBoolOid; break;
        case TFieldType::ftFloat: v.type = kFloat8Oid; break;
        case TFieldType::ftDate: v.type = kDateOid; break;
        case TFieldType::ftTime: v.type = kTimeOid; break;
        case TFieldType::ftDateTime: v.type = kTimestampOid; break;
        case TFieldType::ftGuid: v.type = kUuidOid; break;
        case TFieldType::ftBlob: v.type = kByteaOid; break;
        default: v.type = 0;
      }
      return v;
    case Value::Kind::kInteger:
      v.text = std::to_string(value.int_value());
      v.type = kInt8Oid;
      return v;
    case Value::Kind::kBoolean:
      v.text = value.int_value() ? "true" : "false";
      v.type = kBoolOid;
      return v;
    case Value::Kind::kCurrency: {
      // Untyped: a money or numeric column reads the decimal text alike.
      const std::int64_t scaled = value.int_value();
      const std::uint64_t magnitude = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : scaled;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%llu.%04llu", scaled < 0 ? "-" : "",
                    static_cast<unsigned long long>(magnitude / 10000),
                    static_cast<unsigned long long>(magnitude % 10000));
      v.text = buf;
      return v;
    }
    case Value::Kind::kFloat: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", value.float_value());
      v.text = buf;
      // A float for a currency or decimal parameter goes untyped: there is
      // no implicit cast from float8 to money.
      v.type = type == TFieldType::ftCurrency || type == TFieldType::ftBCD ? 0 : kFloat8Oid;
      return v;
    }
    case Value::Kind::kDate:
      v.text = DateTimeText(value.float_value(), true, false);
      v.type = kDateOid;
      return v;
    case Value::Kind::kTime:
      v.text = DateTimeText(value.float_value(), false, true);
      v.type = kTimeOid;
      return v;
    case Value::Kind::kDateTime:
      v.text = DateTimeText(value.float_value(), true, true);
      v.type = kTimestampOid;
      return v;
    case Value::Kind::kBytes:
      v.text = value.text();
      v.type = kByteaOid;
      v.binary = true;
      return v;
    case Value::Kind::kGuid:
    case Value::Kind::kText:
      if (value.kind() == Value::Kind::kGuid || type == TFieldType::ftGuid) {
        auto guid = NormalizeGuid(value.text());
        if (!guid) throw vlqz::Error("'" + value.text() + "' is not a valid GUID");
        v.text = *guid;
        v.type = kUuidOid;
        return v;
      }
      v.text = value.text();
      return v;
  }
  return v;
}

void ReadPgValue(const PGresult* r, int row, int col, data::DataSet& rows, std::size_t field) {
  if (PQgetisnull(r, row, col)) return;
  const std::string_view text(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
  const unsigned int oid = PQftype(r, col);
  const TFieldType type = rows.field(field).type;
  switch (data::StorageOf(type)) {
    case data::Storage::kInt:
      if (oid == kBoolOid || type == TFieldType::ftBoolean) {
        rows.SetBoolean(field, text == "t" || text == "true" || text == "1");
      } else {
        std::int64_t n = 0;
        auto res = std::from_chars(text.data(), text.data() + text.size(), n);
        if (res.ec != std::errc()) n = std::llround(std::strtod(std::string(text).c_str(), nullptr));
        rows.SetInteger(field, n);
      }
      return;
    case data::Storage::kFloat:
    case data::Storage::kCurrency: {
      if (type == TFieldType::ftDate || type == TFieldType::ftTime || type == TFieldType::ftDateTime ||
          type == TFieldType::ftTimeStamp) {
        if (auto days = ParsePgDateTime(text)) rows.SetFloat(field, *days);
        return;
      }
      std::string number;
      if (oid == kMoneyOid) {
        // "$1,234.50" or "-$1.00" with lc_monetary=C: the digits, sign and point.
        for (char c : text)
          if ((c >= '0' && c <= '9') || c == '.' || c == '-') number.push_back(c);
        if (!text.empty() && text.front() == '(') number.insert(number.begin(), '-');
      } else {
        number.assign(text);
      }
      const double d = std::strtod(number.c_str(), nullptr);
      if (type == TFieldType::ftCurrency)
        rows.SetCurrency(field, d);
      else
        rows.SetFloat(field, d);
      return;
    }
    case data::Storage::kText:
      if (oid == kUuidOid) {
        auto guid = NormalizeGuid(text);
        rows.SetText(field, guid ? *guid : std::string(text));
      } else if (oid == kBoolOid) {
        rows.SetText(field, text == "t" ? "True" : "False");
      } else {
        rows.SetText(field, text);
      }
      return;
    case data::Storage::kBytes: {
      if (oid == kByteaOid && text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
        std::string bytes;
        bytes.reserve((text.size() - 2) / 2);
        for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
          const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
          if (hi < 0 || lo < 0) break;
          bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        rows.SetBytes(field, bytes);
      } else {
        rows.SetBytes(field, text);
      }
      return;
    }
    case data::Storage::kNone: return;
  }
}

}  // namespace vlqz::db::postgres
