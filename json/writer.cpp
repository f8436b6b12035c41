/*
 * Builds compact JSON by appending to a caller's string. Each value or name first calls Separate,
 * which adds a comma where one is due; has_element_ and after_key_ carry that state between calls,
 * so starts and ends must be paired and each Key followed by one value. WriteValue drives the same
 * writer from a parsed value, and ToJSONText gives it a string of its own.
 */
#include "json/writer.h"

#include <charconv>

#include "json/float_text.h"

namespace vlqz::json {
namespace {

// 0: unchanged; otherwise the letter after the backslash.
constexpr auto kEscapes = [] {
  struct Table {
    char c[256]{};
  } t;
  t.c[static_cast<unsigned char>('"')] = '"';
  t.c[static_cast<unsigned char>('\\')] = '\\';
  t.c[static_cast<unsigned char>('/')] = '/';
  t.c[8] = 'b';
  t.c[9] = 't';
  t.c[10] = 'n';
  t.c[12] = 'f';
  t.c[13] = 'r';
  return t;
}();

}  // namespace

// Copies unescaped stretches whole; run marks the start of the part not yet written. For a/b the
// slash at index 1 appends a, then the backslash and slash, and sets run to 2, so the last append
// adds b. text must not view out itself, whose buffer may move.
void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char e = kEscapes.c[static_cast<unsigned char>(text[i])];
    if (e == 0) continue;
    out.append(text.data() + run, i - run);
    out += '\\';
    out += e;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void JSONWriter::StartObject() {
  // Must come before the push, so that the comma and the element mark go to the enclosing
  // container.
  Separate();
  out_ += '{';
  has_element_.push_back(false);
}

void JSONWriter::EndObject() {
  out_ += '}';
  has_element_.pop_back();
}

void JSONWriter::StartArray() {
  Separate();
  out_ += '[';
  has_element_.push_back(false);
}

void JSONWriter::EndArray() {
  out_ += ']';
  has_element_.pop_back();
}

void JSONWriter::Key(std::string_view name) {
  Separate();
  out_ += '"';
  AppendEscaped(out_, name);
  out_ += "\":";
  after_key_ = true;
}

void JSONWriter::String(std::string_view text) {
  Separate();
  out_ += '"';
  AppendEscaped(out_, text);
  out_ += '"';
}

void JSONWriter::Int(std::int64_t value) {
  Separate();
  // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JSONWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
}

void JSONWriter::Null() {
  Separate();
  out_ += "null";
}

void JSONWriter::Raw(std::string_view json) {
  Separate();
  out_ += json;
}

namespace {

void WriteScalar(JSONWriter& w, const rapidjson::Value& v) {
  switch (v.GetType()) {
    case rapidjson::kNullType: w.Null(); break;
    case rapidjson::kFalseType: w.Bool(false); break;
    case rapidjson::kTrueType: w.Bool(true); break;
    case rapidjson::kStringType: w.String({v.GetString(), v.GetStringLength()}); break;
    case rapidjson::kNumberType:
      if (v.IsInt64()) {
        w.Int(v.GetInt64());
      } else if (v.IsUint64()) {
        // Above the int64 maximum, so Int cannot take it.
        w.Raw(std::to_string(v.GetUint64()));
      } else {
        w.Raw(ShortestNumberText(v.GetDouble()));
      }
      break;
    default: break;
  }
}

}  // namespace

void WriteValue(JSONWriter& w, const rapidjson::Value& value) {
  // Explicit stack of open containers and the next element to write.
  struct Frame {
    // Points into the caller's value, which must stay unchanged during the walk.
    const rapidjson::Value* container;
    rapidjson::SizeType next;
  };
  std::vector<Frame> stack;
  auto open = [&](const rapidjson::Value& v) {
    if (v.IsObject()) {
      w.StartObject();
      stack.push_back({&v, 0});
    } else if (v.IsArray()) {
      w.StartArray();
      stack.push_back({&v, 0});
    } else {
      WriteScalar(w, v);
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const rapidjson::Value& c = *f.container;
    if (c.IsObject()) {
      if (f.next == c.MemberCount()) {
        w.EndObject();
        stack.pop_back();
        continue;
      }
      // next moves on before open can push a frame, so the parent later resumes at the following
      // member.
      const auto& m = *(c.MemberBegin() + f.next++);
      w.Key({m.name.GetString(), m.name.GetStringLength()});
      open(m.value);  // may invalidate `f`
    } else {
      if (f.next == c.Size()) {
        w.EndArray();
        stack.pop_back();
        continue;
      }
      open(c[f.next++]);
    }
  }
}

std::string ToJSONText(const rapidjson::Value& value) {
  std::string out;
  JSONWriter w(out);
  WriteValue(w, value);
  return out;
}

}  // namespace vlqz::json
