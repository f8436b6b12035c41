/*
 * Turns a message, a column list and a time span into values fit for response headers. The
 * functions share no state.
 */
#include "api/resource_headers.h"

#include "json/field_data_size.h"
#include "json/float_text.h"
#include "base/text.h"

namespace vlqz::api {

namespace {

bool StaysAsWritten(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("@!$'()*-._").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string UrlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The unsigned cast keeps bytes from 0x80 up out of the negative range, so C3 is escaped as
    // %C3.
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (StaysAsWritten(c)) {
      out += ch;
    } else {
      out += '%';
      AppendHexByte(out, c);
    }
  }
  return out;
}

int RecordSize(const data::DataSet& rows) {
  int size = 7;
  for (const auto& field : rows.fields()) size += json::FieldDataSize(field) + static_cast<int>(field.name.size());
  return size;
}

std::string DurationInDaysText(std::chrono::nanoseconds elapsed) {
  constexpr double kNanosecondsPerDay = 86400.0 * 1e9;
  // The count becomes a double before the division, which keeps the fraction: 6 hours give 0.25.
  return json::FloatText(static_cast<double>(elapsed.count()) / kNanosecondsPerDay, json::LocaleDecimalSeparator());
}

}  // namespace vlqz::api
