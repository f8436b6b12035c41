// The decoding half of the dataset converter: fields from a field-structure
// array, records from a row array.
#include <cmath>
#include <vector>

#include "data/datetime.h"
#include "data/text_convert.h"
#include "base/base64.h"
#include "json/dataset_converter.h"
#include "json/float_text.h"
#include "json/reader.h"

namespace vlqz::json {
namespace {

using data::DataSet;
using T = data::TFieldType;

// Reads JSON back into a dataset: ToStructure adds fields from a field-structure array, and
// ToDataSet appends records from a row array. For records, control runs from Rows, which appends
// one record per object, to Fill, which walks the dataset's fields, to Store, which converts one
// value by field type. Nested datasets go from Store back into Rows or Fill, so a failure inside
// one cancels the nested record and then the outer one. Bad values found here are raised as
// ConversionError through Fail, and exceptions from dataset calls pass on unchanged after the
// clean-up.
[[noreturn]] void Fail(std::string message) { throw ConversionError(std::move(message)); }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps a leading letter or underscore and, after it, letters, digits and
// underscores: "Post Code" becomes "PostCode".
std::string CutToIdentifier(std::string_view name) {
  std::string out;
  // Bytes outside ASCII match neither test and drop out, so a UTF-8 "Größe" becomes "Gre". A name
  // with no usable character gives an empty string, which ToStructure replaces.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (IsLetter(name[i]) || (i > 0 && IsDigit(name[i]))) out += name[i];
  return out;
}

// A missing member and an empty one look the same to the caller: both give an empty string.
std::string MemberText(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value* v = FirstMember(object, name);
  return v ? ValueText(*v) : std::string();
}

// Characters `pos` to `pos + len - 1` (from 0), fewer near the end.
std::string_view Part(std::string_view text, std::size_t pos, std::size_t len) {
  // substr throws when `pos` lies beyond the end, so short text gets an empty part instead. In
  // "2024-03", the day at position 8 is empty.
  return pos >= text.size() ? std::string_view() : text.substr(pos, len);
}

// Reads one number by position: from "2024-03-05", position 5 and length 2 give "03" and so 3. The
// range 0 to 9999 only keeps the cast to int in bounds; whether a month or hour exists is left to
// EncodeDate and EncodeTime.
int PartNumber(std::string_view text, std::size_t pos, std::size_t len, const char* what, const data::Field& f) {
  auto v = ParseInt64(Part(text, pos, len));
  if (!v || *v < 0 || *v > 9999)
    Fail("Invalid " + std::string(what) + " \"" + std::string(text) + "\" for field \"" + f.name + "\"");
  return static_cast<int>(*v);
}

// Digits are taken from fixed positions, year at 0, month at 5 and day at 8.
double ParseDate(std::string_view text, const data::Field& f) {
  try {
    return data::EncodeDate(PartNumber(text, 0, 4, "date", f), PartNumber(text, 5, 2, "date", f),
                            PartNumber(text, 8, 2, "date", f));
  } catch (const ConversionError&) {
    // ConversionError is itself an Error, so this handler has to stand before the next one;
    // otherwise the message from PartNumber would be replaced by the general one.
    throw;
  } catch (const Error&) {
    Fail("Invalid date \"" + std::string(text) + "\" for field \"" + f.name + "\"");
  }
}

// Text after the seconds is not read: "14:07:09.5" gives 14, 7 and 9 with zero milliseconds.
double ParseTime(std::string_view text, const data::Field& f) {
  try {
    return data::EncodeTime(PartNumber(text, 0, 2, "time", f), PartNumber(text, 3, 2, "time", f),
                            PartNumber(text, 6, 2, "time", f), 0);
  } catch (const ConversionError&) {
    throw;
  } catch (const Error&) {
    Fail("Invalid time \"" + std::string(text) + "\" for field \"" + f.name + "\"");
  }
}

double ParseDateTime(std::string_view text, const data::Field& f) {
  const double date = ParseDate(text, f);
  // The time starts at position 11, after the ten characters of the date and one separator. Only
  // this part is passed on, so a message about a bad time quotes the time and not the whole text.
  const double time = ParseTime(Part(text, 11, 8), f);
  // In a negative day count the time of day still counts away from zero: date -1 with time 0.25 is
  // -1.25, not -0.75.
  return date < 0 ? date - time : date + time;
}

// A number written with the locale's decimal separator.
std::optional<double> ParseLocaleDouble(std::string text, std::string_view sep) {
  if (sep != ".") {
    // A point is refused when the locale uses another separator. With ",", the text "1,5" becomes
    // 1.5 while "1.5" gives nullopt instead of being read as a different number.
    if (text.find('.') != std::string::npos) return std::nullopt;
    if (auto p = text.find(sep); p != std::string::npos) text.replace(p, sep.size(), ".");
  }
  auto v = ParseDouble(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

class RowDecoder {
 public:
  // The separator is read once, so ValueText and ParseLocaleDouble work with the same one for the
  // whole conversion.
  RowDecoder() : sep_(LocaleDecimalSeparator()) {}

  // Decodes every object of `array` (and of arrays inside it) as one row.
  void Rows(const rapidjson::Value& array, DataSet& ds) const {
    struct Frame {
      const rapidjson::Value* array;
      rapidjson::SizeType next;
    };
    // The open arrays are kept on an explicit stack, so deep nesting of arrays does not deepen the
    // call stack. Rows come out in document order: [[a, b], c] appends a, b, c. Elements that are
    // neither array nor object are skipped.
    std::vector<Frame> stack{{&array, 0}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.array->Size()) {
        stack.pop_back();
        continue;
      }
      // `next` is advanced before the push below, which may move the frames and leave `f`
      // dangling. `e` points into the JSON document and stays valid.
      const rapidjson::Value& e = (*f.array)[f.next++];
      if (e.IsArray()) {
        stack.push_back({&e, 0});
      } else if (e.IsObject()) {
        ds.Append();
        Fill(e, ds);
      }
    }
  }

  // Sets the fields of the current (appended or edited) record and posts it;
  // on failure the record is cancelled.
  void Fill(const rapidjson::Value& row, DataSet& ds) const {
    try {
      for (std::size_t i = 0; i < ds.FieldCount(); ++i) {
        const data::Field& f = ds.field(i);
        const rapidjson::Value* v = FirstMember(row, f.name);
        // A field without a member in the row keeps what the record already holds, and a read-only
        // field is left alone even when the row names it.
        if (v == nullptr || f.read_only) continue;
        if (v->IsNull()) {
          if (f.type == T::ftDataSet) continue;
          ds.SetNull(i);
          continue;
        }
        Store(*v, i, ds);
      }
      ds.Post();
    } catch (...) {
      ds.Cancel();
      throw;
    }
  }

 private:
  void Store(const rapidjson::Value& v, std::size_t i, DataSet& ds) const {
    const data::Field& f = ds.field(i);
    switch (f.type) {
      case T::ftString:
      case T::ftWideString:
      case T::ftMemo:
      case T::ftWideMemo: ds.SetText(i, ValueText(v, sep_)); break;
      case T::ftSmallint:
      case T::ftInteger:
      case T::ftShortint:
      case T::ftByte: {
        auto n = ParseInt64(ValueText(v, sep_));
        // Text that is no integer, or one outside 32 bits such as 3000000000, is stored as 0 and
        // does not fail the row, unlike the floating-point types below.
        ds.SetInteger(i, n && *n >= INT32_MIN && *n <= INT32_MAX ? *n : 0);
        break;
      }
      case T::ftAutoInc:
      case T::ftLargeint: ds.SetInteger(i, ParseInt64(ValueText(v, sep_)).value_or(0)); break;
      case T::ftBoolean:
        if (v.IsBool()) {
          ds.SetBoolean(i, v.GetBool());
        } else if (v.IsNumber()) {
          ds.SetBoolean(i, v.GetDouble() != 0);
        } else if (v.IsString()) {
          const std::string s = ValueText(v);
          std::string lower;
          for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
          // Text other than these two words, in whatever letter case, leaves the field as it was.
          if (lower == "true") ds.SetBoolean(i, true);
          if (lower == "false") ds.SetBoolean(i, false);
        }
        break;
      case T::ftFloat:
      case T::ftSingle:
      case T::ftBCD:
      case T::ftFMTBcd:
      case T::ftCurrency: {
        const std::string text = ValueText(v, sep_);
        auto d = ParseLocaleDouble(text, sep_);
        if (!d) Fail("\"" + text + "\" is not a valid number for field \"" + f.name + "\"");
        if (f.type == T::ftCurrency) {
          // The bound itself is refused, for both signs.
          if (!(std::fabs(*d) < 922337203685477.0))
            Fail("\"" + text + "\" is not a valid currency value for field \"" + f.name + "\"");
          ds.SetCurrency(i, *d);
        } else {
          ds.SetFloat(i, *d);
        }
        break;
      }
      case T::ftDate: ds.SetDate(i, ParseDate(ValueText(v, sep_), f)); break;
      case T::ftTime: ds.SetTime(i, ParseTime(ValueText(v, sep_), f)); break;
      case T::ftDateTime:
      case T::ftTimeStamp: ds.SetDateTime(i, ParseDateTime(ValueText(v, sep_), f)); break;
      case T::ftBlob:
      case T::ftGraphic:
      case T::ftStream: {
        auto bytes = DecodeBase64(ValueText(v, sep_));
        if (!bytes) Fail("Invalid Base64 text for field \"" + f.name + "\"");
        ds.SetBytes(i, *bytes);
        break;
      }
      case T::ftDataSet: Nested(v, f); break;
      default: Fail("Cannot find type for field \"" + f.name + "\"");
    }
  }

  // The origin of the field and the kind of the JSON value must agree: "JSONObject" takes an
  // object, "JSONArray" an array. Any other pairing changes no nested record and raises nothing.
  void Nested(const rapidjson::Value& v, const data::Field& f) const {
    if (f.nested == nullptr) return;
    DataSet& nested = *f.nested;
    const std::string_view origin = f.origin;
    auto is = [&](std::string_view word) {
      std::string_view s = origin;
      while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      if (s.size() != word.size()) return false;
      for (std::size_t k = 0; k < s.size(); ++k)
        if ((s[k] | 0x20) != (word[k] | 0x20)) return false;
      return true;
    };
    if (!nested.Active()) nested.Open();
    if (is("JSONObject") && v.IsObject()) {
      nested.Edit();
      Fill(v, nested);
    } else if (is("JSONArray") && v.IsArray()) {
      // Emptied first, so the array replaces the nested rows instead of adding to them. The object
      // case above edits the current nested record.
      nested.EmptyDataSet();
      Rows(v, nested);
    }
  }

  std::string sep_;
};

}  // namespace

void JsonRows::ToStructure(DataSet& ds) const {
  if (value_ == nullptr) Fail("JSON Value Uninformed.");
  if (!value_->IsArray()) Fail("To convert a structure only JSONArray is allowed.");
  if (ds.Active()) Fail("The DataSet can not be active.");
  // The clean-up below clears the whole field list, which is only right because the list is known
  // to be empty here.
  if (ds.FieldCount() != 0) Fail("The DataSet can not have predefined Fields.");
  try {
    for (const rapidjson::Value& e : value_->GetArray()) {
      std::string name = CutToIdentifier(MemberText(e, "FieldName"));
      const std::string type_name = MemberText(e, "DataType");
      auto size = ParseInt64(MemberText(e, "Size")).value_or(0);
      // Checked before the cast to int in AddField. A size out of range counts as 0, which the
      // string types then refuse.
      if (size < INT32_MIN || size > INT32_MAX) size = 0;
      // Numbered by position from 1: if two fields exist already, the nameless one becomes
      // "Field3".
      if (name.empty()) name = "Field" + std::to_string(ds.FieldCount() + 1);
      auto type = data::FieldTypeFromName(type_name);
      if (!type) Fail("Unknown field type \"" + type_name + "\" for field \"" + name + "\"");
      // ftDataSet is let through although it may have no storage of its own, since its rows live
      // in a nested dataset.
      if (data::StorageOf(*type) == data::Storage::kNone && *type != T::ftDataSet)
        Fail("Unsupported field type \"" + type_name + "\" for field \"" + name + "\"");
      if ((*type == T::ftString || *type == T::ftWideString) && size <= 0)
        Fail("Size not defined for field \"" + name + "\".");
      ds.AddField(std::move(name), *type, static_cast<int>(size));
    }
  } catch (...) {
    // Nothing is built in part.
    ds.ClearFields();
    throw;
  }
}

void JsonRows::ToDataSet(DataSet& ds) const {
  if (value_ == nullptr || !value_->IsArray()) Fail("JSON Value Uninformed.");
  // Rows posted before a failing one stay in the dataset; only the failing record is cancelled.
  RowDecoder().Rows(*value_, ds);
}

}  // namespace vlqz::json
