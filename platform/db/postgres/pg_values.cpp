/*
 * Translates values both ways between the application's types and PostgreSQL's text form. For a
 * result, MapPgType picks a field type from the column's type number and modifier, and ReadPgValue
 * then parses each value according to how that field is stored. For a parameter, ToPgValue
 * produces the text and a type number, where 0 leaves the choice of type to the server. The
 * functions keep no state, but the two reading steps must agree: a type mapped in one needs a
 * matching branch in the other.
 */
#include "platform/db/postgres/pg_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/guid.h"
#include "base/text.h"
#include "data/text_convert.h"

namespace vlqz::db::postgres {

using data::TFieldType;
using data::Value;

std::optional<double> ParsePgDateTime(std::string_view text) {
  return data::ParseDateTimeText(text, {.round_fraction = true, .zone_offset = true});
}

PgFieldType MapPgType(unsigned int oid, int typmod, bool generated_key) {
  switch (oid) {
    case kInt2Oid: return {TFieldType::ftSmallint, 0};
    case kInt4Oid: return {generated_key ? TFieldType::ftAutoInc : TFieldType::ftInteger, 0};
    case kInt8Oid: return {generated_key ? TFieldType::ftAutoInc : TFieldType::ftLargeint, 0};
    case kBoolOid: return {TFieldType::ftBoolean, 0};
    case kVarcharOid:
    // The modifier is the declared length plus 4, so varchar(12) arrives as 16 and gives 12.
    // Without a declared length it is -1, and the size becomes 255.
    case kBpcharOid: return {TFieldType::ftString, typmod > 4 ? typmod - 4 : 255};
    case kTextOid: return {TFieldType::ftMemo, 0};
    case kFloat4Oid:
    case kFloat8Oid: return {TFieldType::ftFloat, 0};
    case kMoneyOid: return {TFieldType::ftCurrency, 0};
    // The modifier packs precision in the upper 16 bits and scale in the lower ones, plus 4:
    // numeric(10,2) arrives as 655366, and (655366 - 4) >> 16 is 10. Undeclared precision gives 0.
    case kNumericOid: return {TFieldType::ftBCD, typmod >= 4 ? ((typmod - 4) >> 16) & 0xFFFF : 0};
    case kDateOid: return {TFieldType::ftDate, 0};
    case kTimeOid: return {TFieldType::ftTime, 0};
    case kTimestampOid:
    case kTimestamptzOid: return {TFieldType::ftDateTime, 0};
    // 36 characters of GUID text and two braces.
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
      // A null has no content to infer a type from, so the declared parameter type decides. The
      // integer types share int8, as non-null integers do; types not listed stay untyped.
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
      // Negating in unsigned arithmetic keeps the lowest int64 value defined, where a signed
      // negation would overflow. The amount is in ten-thousandths: -12345 has magnitude 12345 and
      // prints as -1.2345. The sign is written separately, so -5000 becomes -0.5000 and does not
      // lose it to a zero whole part.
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
      // 17 significant digits are enough for a double to read back as the same value.
      std::snprintf(buf, sizeof buf, "%.17g", value.float_value());
      v.text = buf;
      // A float for a currency or decimal parameter goes untyped: there is
      // no implicit cast from float8 to money.
      v.type = type == TFieldType::ftCurrency || type == TFieldType::ftBCD ? 0 : kFloat8Oid;
      return v;
    }
    case Value::Kind::kDate:
      v.text = data::DateTimeTextWithMs(value.float_value(), true, false);
      v.type = kDateOid;
      return v;
    case Value::Kind::kTime:
      v.text = data::DateTimeTextWithMs(value.float_value(), false, true);
      v.type = kTimeOid;
      return v;
    case Value::Kind::kDateTime:
      v.text = data::DateTimeTextWithMs(value.float_value(), true, true);
      v.type = kTimestampOid;
      return v;
    case Value::Kind::kBytes:
      v.text = value.text();
      v.type = kByteaOid;
      // Bytes go in binary format, which needs no escaping and can carry zero bytes.
      v.binary = true;
      return v;
    case Value::Kind::kGuid:
    case Value::Kind::kText:
      // Text set on a GUID parameter takes the same path as a GUID value, so malformed text fails
      // here and not at the server. Other text keeps type 0.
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
  // The view points into the result's own memory and is valid until the result is cleared.
  const std::string_view text(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
  const unsigned int oid = PQftype(r, col);
  const TFieldType type = rows.field(field).type;
  // The field's storage picks the branch, not the column's type number, because the setter called
  // has to suit the field. The type number then settles how the text is spelled.
  switch (data::StorageOf(type)) {
    case data::Storage::kInt:
      if (oid == kBoolOid || type == TFieldType::ftBoolean) {
        // The server writes booleans as t and f; the other spellings serve a boolean field filled
        // from a column of another type.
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
        // Date fields hold a day count. Text that does not parse, such as infinity, sets nothing.
        if (auto days = ParsePgDateTime(text)) rows.SetFloat(field, *days);
        return;
      }
      std::string number;
      if (oid == kMoneyOid) {
        // "$1,234.50" or "-$1.00" with lc_monetary=C: the digits, sign and point.
        for (char c : text)
          if ((c >= '0' && c <= '9') || c == '.' || c == '-') number.push_back(c);
        // Some locales show negative money in parentheses. The loop above drops them, so the sign
        // is put back: ($1.50) becomes 1.50 and then -1.50.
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
        // The server sends lower-case text without braces; normalizing makes it compare equal to
        // GUIDs held by the application. Text that is refused is kept as it came.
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
        // Two hex digits make one byte, after the two-character prefix: \x4142 gives 4*16+1 = 65
        // and 4*16+2 = 66, the text AB. The prefix alone gives an empty value, which is distinct
        // from null.
        for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
          const int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
          if (hi < 0 || lo < 0) break;
          bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        rows.SetBytes(field, bytes);
      } else {
        // Columns of other types, and bytea text without the hex prefix, are stored as the
        // characters received.
        rows.SetBytes(field, text);
      }
      return;
    }
    case data::Storage::kNone: return;
  }
}

}  // namespace vlqz::db::postgres
