/*
 * Parses JSON text into a RapidJSON document and reads members and scalar text out of it.
 * FirstMember returns a pointer into the document, so the document must outlive it.
 */
#include "api/json/reader.h"

#include <cstring>

#include "api/json/float_text.h"

namespace vlqz::json {

std::unique_ptr<rapidjson::Document> ParseJSON(std::string_view text) {
  // Iterative parsing keeps deeply nested input from exhausting the call stack, and badly encoded
  // text counts as a parse error.
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseIterativeFlag |
                              rapidjson::kParseFullPrecisionFlag;
  auto doc = std::make_unique<rapidjson::Document>();
  doc->Parse<kFlags>(text.data(), text.size());
  if (doc->HasParseError()) return nullptr;
  return doc;
}

const rapidjson::Value* FirstMember(const rapidjson::Value& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    const auto& n = it->name;
    if (n.GetStringLength() == name.size() &&
        std::memcmp(n.GetString(), name.data(), name.size()) == 0)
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
      // Integers are tried before the double so that 9007199254740993 keeps its last digit.
      if (v.IsInt64()) return std::to_string(v.GetInt64());
      if (v.IsUint64()) return std::to_string(v.GetUint64());
      return ShortestNumberText(v.GetDouble(), sep);
    // Null, arrays and objects give empty text, just as an empty string does.
    default: return {};
  }
}

}  // namespace vlqz::json
