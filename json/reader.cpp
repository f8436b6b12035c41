/*
 * Parses JSON text into a RapidJSON document and looks things up in it. ParseJSON runs the
 * RapidJSON reader over the text, and DocumentBuilder passes each event on to the document,
 * turning number text into values on the way. FirstMember and ValueText then work on the values of
 * a finished document.
 */
#include "json/reader.h"

#include <charconv>
#include <cstring>

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "json/float_text.h"

namespace vlqz::json {
namespace {

// Builds the document through the reader's events, reading numbers from
// their text with std::from_chars: exact, locale-free, and clear of the
// reader's own full-precision path (which misbehaves on inputs like 0e133).
class DocumentBuilder {
 public:
  explicit DocumentBuilder(rapidjson::Document& d) : d_(d) {}

  bool Null() { return d_.Null(); }
  bool Bool(bool b) { return d_.Bool(b); }
  bool Int(int i) { return d_.Int(i); }
  bool Uint(unsigned u) { return d_.Uint(u); }
  bool Int64(std::int64_t i) { return d_.Int64(i); }
  bool Uint64(std::uint64_t u) { return d_.Uint64(u); }
  bool Double(double v) { return d_.Double(v); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return d_.String(s, n, copy); }
  bool StartObject() { return d_.StartObject(); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return d_.Key(s, n, copy); }
  bool EndObject(rapidjson::SizeType n) { return d_.EndObject(n); }
  bool StartArray() { return d_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) { return d_.EndArray(n); }

  // Receives every number, because ParseJSON asks the reader for number text. Whole numbers try
  // int64, then uint64, then double: 18446744073709551615 overflows the first and fits the second,
  // while 18446744073709551616 fits neither and becomes a double. Returning false stops the parse,
  // so the whole text is refused.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    const char* end = s + n;
    // A point or an exponent keeps the number a double, so -0.0 keeps its sign.
    const bool fraction = std::memchr(s, '.', n) || std::memchr(s, 'e', n) || std::memchr(s, 'E', n);
    if (!fraction) {
      std::int64_t i = 0;
      if (auto r = std::from_chars(s, end, i); r.ec == std::errc() && r.ptr == end) return d_.Int64(i);
      std::uint64_t u = 0;
      if (auto r = std::from_chars(s, end, u); r.ec == std::errc() && r.ptr == end) return d_.Uint64(u);
    }
    double v = 0;
    auto r = std::from_chars(s, end, v);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small to hold is zero; too large is not a number we can keep.
      const char* e = static_cast<const char*>(std::memchr(s, 'e', n));
      if (e == nullptr) e = static_cast<const char*>(std::memchr(s, 'E', n));
      // The sign of the exponent tells the two cases apart: 1e-400 goes on to become 0.0, while
      // 1e400 is refused here.
      if (e == nullptr || e + 1 >= end || e[1] != '-') return false;
      return d_.Double(*s == '-' ? -0.0 : 0.0);
    }
    if (r.ec != std::errc() || r.ptr != end) return false;
    return d_.Double(v);
  }

 private:
  rapidjson::Document& d_;
};

}  // namespace

std::unique_ptr<rapidjson::Document> ParseJSON(std::string_view text) {
  constexpr unsigned kFlags =
      rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  auto doc = std::make_unique<rapidjson::Document>();
  bool ok = false;
  auto generate = [&](rapidjson::Document& d) {
    rapidjson::MemoryStream ms(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    DocumentBuilder builder(d);
    rapidjson::Reader reader;
    // No stop-when-done flag is set, so text after the first value is an error too.
    ok = !reader.Parse<kFlags>(is, builder).IsError();
    return ok;
  };
  // Populate takes over the built value only when generate returns true. It returns the document,
  // not the outcome, so ok carries that out.
  doc->Populate(generate);
  if (!ok) return nullptr;
  return doc;
}

// The result points into object and lasts only while that stays alive and unchanged. Comparing by
// length, not up to a terminator, lets names contain zero bytes.
const rapidjson::Value* FirstMember(const rapidjson::Value& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    const auto& n = it->name;
    if (n.GetStringLength() == name.size() && std::memcmp(n.GetString(), name.data(), name.size()) == 0)
      return &it->value;
  }
  return nullptr;
}

std::string ValueText(const rapidjson::Value& v, std::string_view sep) {
  switch (v.GetType()) {
    case rapidjson::kStringType: return std::string(v.GetString(), v.GetStringLength());
    case rapidjson::kTrueType: return "true";
    case rapidjson::kFalseType: return "false";
    case rapidjson::kNumberType:
      if (v.IsInt64()) return std::to_string(v.GetInt64());
      if (v.IsUint64()) return std::to_string(v.GetUint64());
      return ShortestNumberText(v.GetDouble(), sep);
    default: return {};
  }
}

}  // namespace vlqz::json
