// The compact JSON writer every body of the service goes through.
//
// No whitespace between tokens; pairs keep the order they were added in and a
// name added twice is written twice. Strings are escaped with exactly these
// replacements and nothing else (control characters other than these, and
// characters above 127, pass unchanged):
//   "  -> \"    \  -> \\    /  -> \/
//   8  -> \b    9  -> \t    10 -> \n    12 -> \f    13 -> \r
#ifndef VLQZ_JSON_WRITER_H_
#define VLQZ_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace vlqz::json {

// Appends `text` escaped as above, without the surrounding quotes.
void AppendEscaped(std::string& out, std::string_view text);

class JSONWriter {
 public:
  explicit JSONWriter(std::string& out) : out_(out) {}

  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  // A pair's name; the next call writes its value.
  void Key(std::string_view name);
  // A pair's name given already escaped, as `"name":` (saves re-escaping
  // the same names on every row).
  // Inline, with Separate and BeginValue: a row array calls them for every cell.
  void RawKey(std::string_view quoted_name_and_colon) {
    Separate();
    out_ += quoted_name_and_colon;
    after_key_ = true;
  }

  void String(std::string_view text);
  void Int(std::int64_t value);
  void Bool(bool value);
  void Null();
  // A value that is already JSON text (a nested array, a number's digits).
  void Raw(std::string_view json);
  // Separates the value from what precedes it and gives the buffer to append
  // the value's text to; for callers that format values themselves.
  std::string& BeginValue() {
    Separate();
    return out_;
  }

  std::string& out() { return out_; }

 private:
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!has_element_.empty()) {
      if (has_element_.back()) out_ += ',';
      has_element_.back() = true;
    }
  }

  std::string& out_;
  // Per open container: whether it already holds an element.
  std::vector<unsigned char> has_element_;  // per open container: holds an element
  bool after_key_ = false;
};

// Writes a parsed JSON value back as compact text: numbers that are integers
// as their digits, other numbers in the shortest form that reads back to the
// same value. Deeply nested values are written without recursion.
void WriteValue(JSONWriter& writer, const rapidjson::Value& value);
std::string ToJSONText(const rapidjson::Value& value);

}  // namespace vlqz::json

#endif  // VLQZ_JSON_WRITER_H_
