// The encoding half of the dataset converter.
//
// Row values by field type (value when NULL in brackets):
//   ftString ftWideString ftMemo ftWideMemo  string, value-escaped     [""]
//   ftSmallint ftInteger ftLongWord
//   ftShortint ftByte                       32-bit signed number      [0]
//   ftLargeint                              64-bit number             [0]
//   ftBoolean                               true/false, or a number
//                                           when Origin is "Integer"  [false/0]
//   ftFloat ftSingle                        float text                [0]
//   ftBCD ftFMTBcd                          float text                [null]
//   ftCurrency                              string "0.00##", locale
//                                           decimal separator         [null]
//   ftDate                                  "YYYY-MM-DD"              [null]
//   ftTime                                  "hh:nn:ss", locale time
//                                           separator                 [null]
//   ftDateTime ftTimeStamp                  "yyyy-mm-dd hh:nn:ss"     [null]
//   ftBlob ftGraphic ftStream               Base64 lines              [""]
//   ftAutoInc                               no pair
//   ftDataSet                               Origin "JSONObject": the nested
//                                           current row; "JSONArray": the
//                                           nested row array; else no pair
//   anything else                           fails the whole conversion
#include <charconv>
#include <cmath>

#include "data/datetime.h"
#include "base/base64.h"
#include "json/dataset_converter.h"
#include "json/escape.h"
#include "json/float_text.h"

namespace vlqz::json {
namespace {

using data::DataSet;
using data::TFieldType;
using T = data::TFieldType;

// Turns datasets and parameter lists into JSON text, appended to one output string through a
// JSONWriter. For rows, PlanRow settles once per row array which fields give a pair and how each
// is written; WriteRowArray then walks the records and WriteRowObject follows the plan for each.
// These two call each other for nested datasets, sharing the writer and the separators. The
// metadata and field-structure forms need no records and both go through FieldArray, which differs
// only in the pairs it is given to write.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Trims blanks and control characters, so " jsonarray\t" matches "JSONArray". The cast to unsigned
// char keeps bytes above 127 from comparing as negative and being trimmed too.
bool TrimmedEqualsIgnoreCase(std::string_view s, std::string_view word) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (Lower(s[i]) != Lower(word[i])) return false;
  return true;
}

// The ways a value can be written. Several field types share one kind, and ftBoolean splits into
// two by its origin.
enum class Kind {
  kText,
  kInt32,
  kInt64,
  kBool,
  kBoolAsInt,
  kFloat,
  kBcd,
  kCurrency,
  kDate,
  kTime,
  kDateTime,
  kBlob,
  kNestedObject,
  kNestedArray,
};

// One pair of the row object, prepared ahead so that names are escaped and types examined once and
// not for each record.
struct Column {
  std::size_t index;
  // Holds the quotes and the colon as well, ready to be written as it stands.
  std::string key;  // "name": already escaped
  Kind kind;
};

// The initialisers read the locale when an object is created. AsJSONArray creates one and hands it
// down, so nested rows use the same separators as the outer ones.
struct Separators {
  std::string decimal = LocaleDecimalSeparator();
  std::string time = LocaleTimeSeparator();
};

[[noreturn]] void CannotFindType(const data::Field& f) {
  throw ConversionError("Cannot find type for field \"" + f.name + "\"");
}

// The pairs a row object holds, in order. Hidden fields, fields without a
// name and fields that give no pair are left out here.
std::vector<Column> PlanRow(const DataSet& ds) {
  std::vector<Column> plan;
  for (std::size_t i = 0; i < ds.FieldCount(); ++i) {
    const data::Field& f = ds.field(i);
    // Tested before the type, so a hidden or nameless field of an unsupported type does not fail
    // the conversion.
    if (!f.visible || f.name.empty()) continue;
    Kind kind;
    switch (f.type) {
      case T::ftString:
      case T::ftWideString:
      case T::ftMemo:
      case T::ftWideMemo: kind = Kind::kText; break;
      case T::ftSmallint:
      case T::ftInteger:
      case T::ftLongWord:
      case T::ftShortint:
      case T::ftByte: kind = Kind::kInt32; break;
      case T::ftLargeint: kind = Kind::kInt64; break;
      case T::ftBoolean: kind = TrimmedEqualsIgnoreCase(f.origin, "Integer") ? Kind::kBoolAsInt : Kind::kBool; break;
      case T::ftFloat:
      case T::ftSingle: kind = Kind::kFloat; break;
      case T::ftBCD:
      case T::ftFMTBcd: kind = Kind::kBcd; break;
      case T::ftCurrency: kind = Kind::kCurrency; break;
      case T::ftDate: kind = Kind::kDate; break;
      case T::ftTime: kind = Kind::kTime; break;
      case T::ftDateTime:
      case T::ftTimeStamp: kind = Kind::kDateTime; break;
      case T::ftBlob:
      case T::ftGraphic:
      case T::ftStream: kind = Kind::kBlob; break;
      // `continue` leaves the switch and goes on with the next field, so no column is planned.
      // `break` would reach the code below with `kind` unset.
      case T::ftAutoInc: continue;
      case T::ftDataSet:
        if (TrimmedEqualsIgnoreCase(f.origin, "JSONObject")) {
          kind = Kind::kNestedObject;
        } else if (TrimmedEqualsIgnoreCase(f.origin, "JSONArray")) {
          kind = Kind::kNestedArray;
        } else {
          continue;
        }
        // Checked here so that WriteRowObject can follow `nested` without a test of its own.
        if (f.nested == nullptr) continue;
        break;
      default: CannotFindType(f);
    }
    // A field named Total gives the key "Total": with quotes and colon, and special characters in
    // the name are escaped in between.
    std::string key = "\"";
    AppendEscaped(key, f.name);
    key += "\":";
    plan.push_back({i, std::move(key), kind});
  }
  return plan;
}

// Writes the last two decimal digits with a leading zero: 7 gives "07" and 123 gives "23". The
// value must not be negative.
void Append2(std::string& out, int v) {
  out += char('0' + v / 10 % 10);
  out += char('0' + v % 10);
}

void AppendDate(std::string& out, const data::DateTimeParts& p) {
  // The year is written as two pairs, which pads it to four digits: 2024 gives "20" and "24", 476
  // gives "04" and "76".
  Append2(out, p.year / 100);
  Append2(out, p.year % 100);
  out += '-';
  Append2(out, p.month);
  out += '-';
  Append2(out, p.day);
}

// "YYYY-MM-DD hh:nn:ss" in one append.
void AppendDateTime(std::string& out, const data::DateTimeParts& p) {
  // Exactly the 19 characters of the form, without a terminating zero; the append below passes the
  // length. Each position is filled once, so a change to the layout must move the offsets after
  // it.
  char b[19];
  const auto put2 = [&b](std::size_t at, int v) {
    b[at] = char('0' + v / 10 % 10);
    b[at + 1] = char('0' + v % 10);
  };
  put2(0, p.year / 100);
  put2(2, p.year % 100);
  b[4] = '-';
  put2(5, p.month);
  b[7] = '-';
  put2(8, p.day);
  b[10] = ' ';
  put2(11, p.hour);
  b[13] = ':';
  put2(14, p.minute);
  b[16] = ':';
  put2(17, p.second);
  out.append(b, sizeof b);
}

// The separator comes from the locale and may be longer than one character, so the length is not
// fixed as it is in AppendDateTime.
void AppendTime(std::string& out, const data::DateTimeParts& p, std::string_view sep) {
  Append2(out, p.hour);
  out += sep;
  Append2(out, p.minute);
  out += sep;
  Append2(out, p.second);
}

void AppendInt(std::string& out, std::int64_t v) {
  // The longest 64-bit value has 19 digits and a sign, so to_chars cannot run out of room and its
  // error code needs no test.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A finite float as float text; JSON has no token for the others.
void AppendFloatValue(std::string& out, double v) {
  if (std::isfinite(v)) {
    // The point is fixed here, since a JSON number allows no other decimal separator whatever the
    // locale.
    AppendFloatText(out, v, ".");
  } else {
    out += "null";
  }
}

// Declared ahead because WriteRowObject and WriteRowArray call each other.
void WriteRowArray(JSONWriter& w, DataSet& ds, const Separators& seps);

// Writes the current record of `ds` without moving it. `plan` must come from the same dataset,
// since its columns hold field indexes. `scratch` is a buffer lent by the caller so that its
// memory is reused from row to row.
void WriteRowObject(JSONWriter& w, DataSet& ds, const std::vector<Column>& plan, const Separators& seps,
                    std::string& scratch) {
  w.StartObject();
  for (const Column& c : plan) {
    if (c.kind == Kind::kNestedArray) {
      // A pair without a value is not added: an empty nested dataset gives none.
      DataSet& nested = *ds.field(c.index).nested;
      // This has to be known before the key goes out, because a key once written needs a value.
      if (nested.IsEmpty()) continue;
      w.RawKey(c.key);
      WriteRowArray(w, nested, seps);
      continue;
    }
    w.RawKey(c.key);
    if (c.kind == Kind::kNestedObject) {
      DataSet& nested = *ds.field(c.index).nested;
      // The nested dataset has its own fields and so its own plan, built anew for each outer row.
      // Only its current record is written.
      WriteRowObject(w, nested, PlanRow(nested), seps, scratch);
      continue;
    }
    // The cases below append raw JSON text to the output, so each must leave exactly one complete
    // value, with its own quotes where it is a string.
    std::string& out = w.BeginValue();
    const bool null = ds.IsNull(c.index);
    switch (c.kind) {
      case Kind::kText:
        out += '"';
        // The text is escaped twice over, by the value escaping and by the writer's, in this one
        // call.
        if (!null) AppendValueEscapedForWriter(out, ds.AsText(c.index));
        out += '"';
        break;
      case Kind::kInt32: AppendInt(out, null ? 0 : ds.AsInteger(c.index)); break;
      case Kind::kInt64: AppendInt(out, null ? 0 : ds.AsLargeInt(c.index)); break;
      case Kind::kBool: out += !null && ds.AsBoolean(c.index) ? "true" : "false"; break;
      // Written as 0 or another integer instead of true or false, with NULL as 0.
      case Kind::kBoolAsInt: AppendInt(out, null ? 0 : ds.AsInteger(c.index)); break;
      case Kind::kFloat:
        if (null) {
          out += '0';
        } else {
          AppendFloatValue(out, ds.AsFloat(c.index));
        }
        break;
      // Differs from kFloat only for NULL, which is null here and 0 there.
      case Kind::kBcd:
        if (null) {
          out += "null";
        } else {
          AppendFloatValue(out, ds.AsFloat(c.index));
        }
        break;
      case Kind::kCurrency:
        if (null) {
          out += "null";
        } else {
          out += '"';
          // The text carries the locale's decimal separator, which is why it is a string and
          // passes the escaping.
          AppendEscaped(out, CurrencyText(ds.AsCurrencyScaled(c.index), seps.decimal));
          out += '"';
        }
        break;
      case Kind::kDate:
      case Kind::kTime:
      case Kind::kDateTime: {
        if (null) {
          out += "null";
          break;
        }
        // One day count holds both date and time; the kind decides which parts are written.
        const data::DateTimeParts p = data::DecodeDateTime(ds.AsFloat(c.index));
        out += '"';
        if (c.kind == Kind::kDate) {
          AppendDate(out, p);
        } else if (c.kind == Kind::kTime) {
          // The time is built aside because the locale's separator may need escaping. The buffer
          // still holds the time of an earlier column or row, so it has to be cleared. The other
          // two forms consist of digits, "-", ":" and a blank and go out directly.
          scratch.clear();
          AppendTime(scratch, p, seps.time);
          AppendEscaped(out, scratch);
        } else {
          AppendDateTime(out, p);
        }
        out += '"';
        break;
      }
      case Kind::kBlob:
        out += '"';
        // The CR LF between the Base64 lines may not stand raw in a JSON string, so the text is
        // escaped although its alphabet would not need it.
        if (!null) AppendEscaped(out, Base64Lines(ds.AsText(c.index)));
        out += '"';
        break;
      // Both were written before the switch. They are listed so that the switch names each kind
      // without a default.
      case Kind::kNestedObject:
      case Kind::kNestedArray: break;
    }
  }
  w.EndObject();
}

// Writes every record from the first and returns to the current one.
// The caller has checked that there are records.
void WriteRowArray(JSONWriter& w, DataSet& ds, const Separators& seps) {
  const std::vector<Column> plan = PlanRow(ds);
  // The walk below moves the current record, which for a nested dataset also matters to whoever
  // reads it next.
  const DataSet::Bookmark mark = ds.GetBookmark();
  std::string scratch;
  w.StartArray();
  std::size_t rows = 0;
  // Taken after the opening bracket. For a nested array the output already holds the outer rows,
  // and they must not count towards the size of a row here.
  const std::size_t start = w.out().size();
  for (ds.First(); !ds.Eof(); ds.Next()) {
    WriteRowObject(w, ds, plan, seps, scratch);
    // Size the buffer once from the first rows instead of doubling it.
    if (++rows == 64 && ds.RecordCount() > 128) {
      // With 1000 records and 6400 bytes after 64 rows, a row counts as 6400 / 64 + 1 = 101 bytes.
      // The 936 rows left then reserve 101 * 936 * 21 / 20 = 99262 bytes more, a twentieth above
      // the estimate. Longer rows later on only make the string grow again.
      const std::size_t per_row = (w.out().size() - start) / rows + 1;
      w.out().reserve(w.out().size() + per_row * (ds.RecordCount() - rows) * 21 / 20);
    }
  }
  w.EndArray();
  ds.GotoBookmark(mark);
}

}  // namespace

// A type without a name here, such as ftDataSet, gives an empty text, and callers then leave out
// the "type" pair.
std::string_view MetadataTypeName(TFieldType type) {
  switch (type) {
    case T::ftString:
    case T::ftWideString: return "unicode";
    case T::ftMemo:
    case T::ftWideMemo: return "text";
    case T::ftBoolean: return "bool";
    case T::ftSmallint:
    case T::ftInteger:
    case T::ftLongWord:
    case T::ftShortint:
    case T::ftByte:
    case T::ftLargeint:
    case T::ftAutoInc: return "int";
    case T::ftFloat:
    case T::ftSingle:
    case T::ftCurrency: return "float";
    case T::ftBCD:
    case T::ftFMTBcd:
    case T::ftBlob:
    case T::ftGraphic:
    case T::ftStream: return "dic";
    case T::ftDate:
    case T::ftTime:
    case T::ftDateTime:
    case T::ftTimeStamp: return "datetime";
    default: return {};
  }
}

std::optional<std::string> DataSetJson::AsJSONArray() {
  // WriteRowArray relies on this test, as it would otherwise write an array without rows.
  if (dataset_.IsEmpty()) return std::nullopt;
  std::string out;
  JSONWriter w(out);
  WriteRowArray(w, dataset_, Separators{});
  return out;
}

namespace {

// An array with one object per named field; `write_pairs` writes the pairs of
// one field's object. nullopt when the dataset has no fields.
template <typename WritePairs>
std::optional<std::string> FieldArray(const data::DataSet& dataset, WritePairs write_pairs) {
  if (dataset.FieldCount() == 0) return std::nullopt;
  std::string out;
  JSONWriter w(out);
  w.StartArray();
  for (const data::Field& f : dataset.fields()) {
    // Visibility is not looked at here, unlike in PlanRow, so hidden fields appear in both forms.
    if (f.name.empty()) continue;
    w.StartObject();
    write_pairs(w, f);
    w.EndObject();
  }
  w.EndArray();
  return out;
}

}  // namespace

std::optional<std::string> DataSetJson::AsJSONStructure() const {
  return FieldArray(dataset_, [](JSONWriter& w, const data::Field& f) {
    w.Key("label");
    w.String(f.name);
    w.Key("key");
    w.String(f.name);
    if (auto type = MetadataTypeName(f.type); !type.empty()) {
      w.Key("type");
      w.String(type);
    }
  });
}

std::optional<std::string> DataSetJson::AsJSON_TFieldStructure() const {
  // JsonRows::ToStructure reads these three member names back, so a change to one has to be made
  // on both sides.
  return FieldArray(dataset_, [](JSONWriter& w, const data::Field& f) {
    w.Key("FieldName");
    w.String(f.name);
    w.Key("Size");
    // Written as a string; the reading side parses the number from the text.
    w.String(std::to_string(f.size));
    w.Key("DataType");
    w.String(data::FieldTypeName(f.type));
  });
}

std::optional<std::string> ParamsJson::AsJSONParams() const {
  if (params_.empty()) return std::nullopt;
  std::string out;
  JSONWriter w(out);
  w.StartArray();
  for (const data::Param& p : params_) {
    if (p.name().empty()) continue;
    // Only the label is changed: "post_code" is shown as "post code", while the key keeps the
    // underscore.
    std::string label = p.name();
    for (char& c : label)
      if (c == '_') c = ' ';
    w.StartObject();
    w.Key("label");
    w.String(label);
    w.Key("key");
    w.String(p.name());
    w.Key("required");
    w.String("true");
    // An unknown type is taken as text. MetadataTypeName has no name for it, so without this case
    // the "type" pair would be missing.
    std::string_view type = p.type() == T::ftUnknown ? std::string_view("unicode") : MetadataTypeName(p.type());
    if (!type.empty()) {
      w.Key("type");
      w.String(type);
    }
    w.EndObject();
  }
  w.EndArray();
  return out;
}

}  // namespace vlqz::json
