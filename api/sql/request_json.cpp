/*
 * Turns the members of a JSON object into request values by parsing the text with rapidjson and
 * writing each member's value back out as compact JSON. WriteValue walks the parsed tree
 * recursively and hands strings, including the names of nested members, to WriteString, which puts
 * back the escapes the parser had decoded. The outer quotes are stripped from that text
 * afterwards, so a string value ends up escaped but unquoted, while the name of its member is
 * passed on decoded.
 */
#include "api/sql/request_json.h"

#include <rapidjson/document.h>

#include <cstdio>

#include "base/error.h"
#include "data/text_convert.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::api {

namespace {

void WriteString(std::string_view s, std::string& out) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // Plain char may be signed, so without the cast the UTF-8 bytes of a letter such as ë
        // (0xC3 0xAB) would compare as negative and be escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void WriteValue(const rapidjson::Value& v, std::string& out) {
  switch (v.GetType()) {
    case rapidjson::kNullType: out += "null"; break;
    case rapidjson::kFalseType: out += "false"; break;
    case rapidjson::kTrueType: out += "true"; break;
    case rapidjson::kStringType: WriteString({v.GetString(), v.GetStringLength()}, out); break;
    case rapidjson::kNumberType:
      // The signed test comes first, so the unsigned branch only sees integers above
      // 9223372036854775807; fractions and still larger numbers go through the double.
      if (v.IsInt64())
        out += std::to_string(v.GetInt64());
      else if (v.IsUint64())
        out += std::to_string(v.GetUint64());
      else
        out += data::DoubleText(v.GetDouble());
      break;
    case rapidjson::kArrayType: {
      out += '[';
      bool first = true;
      for (const auto& item : v.GetArray()) {
        if (!first) out += ',';
        first = false;
        WriteValue(item, out);
      }
      out += ']';
      break;
    }
    case rapidjson::kObjectType: {
      out += '{';
      bool first = true;
      for (const auto& m : v.GetObject()) {
        if (!first) out += ',';
        first = false;
        WriteString({m.name.GetString(), m.name.GetStringLength()}, out);
        out += ':';
        WriteValue(m.value, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string StripQuotes(std::string_view text) {
  // The length check keeps a lone quote, which is both first and last character, from counting as
  // a pair.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

void GetParamValuefromJSON(std::string_view json, RequestValues& values) {
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError()) return;
  if (!doc.IsObject()) throw vlqz::Error("Invalid class typecast");
  // Const iteration: rapidjson's mutable member iterators compare ambiguously
  // under C++20's reversed operators.
  const rapidjson::Document& parsed = doc;
  for (const auto& m : parsed.GetObject()) {
    std::string name(m.name.GetString(), m.name.GetStringLength());
    if (EqualsIgnoreCase(name, "details")) continue;
    std::string text;
    WriteValue(m.value, text);
    values.emplace_back(std::move(name), StripQuotes(text));
  }
}

}  // namespace vlqz::api
