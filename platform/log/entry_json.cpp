#include "platform/log/entry_json.h"
#include "base/text.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vlqz::log {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when invalid.
// Rejects overlong forms, surrogates and code points above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t n = Utf8SequenceLength(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

namespace {
// True when every sequence in `s` is valid UTF-8 (the usual case): the text
// can then be written as it is.
bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    std::size_t n = Utf8SequenceLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// Appends `s` as a JSON string: quotes, backslashes and control characters
// escaped (the short forms where JSON has them), every other byte as it is.
void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet appended, none needing an escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\f': out += 'f'; break;
      case '\n': out += 'n'; break;
      case '\r': out += 'r'; break;
      case '\t': out += 't'; break;
      default:
        out += "u00";
        AppendHexByte(out, c);
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
}

void AppendText(std::string& out, std::string_view s) {
  if (IsValidUtf8(s)) return AppendJsonString(out, s);
  AppendJsonString(out, ValidUtf8(s));
}
}  // namespace

std::string EntryToJson(const Entry& entry) {
  std::string out;
  out.reserve(96 + entry.time.size() + entry.category.size() + entry.label.size() + entry.value.size());
  out += "{\"time\":";
  AppendText(out, entry.time);
  out += ",\"thread\":";
  out += std::to_string(entry.thread);
  out += ",\"category\":";
  AppendText(out, entry.category);
  out += ",\"label\":";
  AppendText(out, entry.label);
  out += ",\"value\":";
  AppendText(out, entry.value);
  out += ",\"level\":";
  AppendText(out, LevelName(entry.level));
  if (!entry.request_id.empty()) {
    out += ",\"request_id\":";
    AppendText(out, entry.request_id);
  }
  out += '}';
  return out;
}

std::optional<Entry> EntryFromJson(std::string_view line) {
  rapidjson::Document doc;
  doc.Parse(line.data(), line.size());
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  // Const iterators on both sides: rapidjson's mutable iterator compares
  // through a conversion, which C++20's reversed operators make ambiguous.
  const rapidjson::Document& object = doc;
  auto string_member = [&object](const char* name, std::string* out) {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) return false;
    out->assign(it->value.GetString(), it->value.GetStringLength());
    return true;
  };
  Entry entry{};
  std::string level;
  if (!string_member("time", &entry.time) || !string_member("category", &entry.category) ||
      !string_member("label", &entry.label) || !string_member("value", &entry.value) || !string_member("level", &level))
    return std::nullopt;
  auto thread = object.FindMember("thread");
  if (thread == object.MemberEnd() || !thread->value.IsUint64()) return std::nullopt;
  entry.thread = thread->value.GetUint64();
  entry.level = LevelFromName(level).value_or(Level::kInfo);
  if (auto id = object.FindMember("request_id"); id != object.MemberEnd()) {
    if (!id->value.IsString()) return std::nullopt;
    entry.request_id.assign(id->value.GetString(), id->value.GetStringLength());
  }
  return entry;
}

}  // namespace vlqz::log
