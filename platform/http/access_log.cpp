/*
 * Formats an answered request as one line of text and logs it at info level. WriteAccessLine()
 * tests the level first, so no line is built when it is off.
 */
#include "platform/http/access_log.h"

#include <cstdio>

#include "platform/log/log.h"

namespace vlqz::http {

namespace {
// The dash keeps later fields in their places when one is empty.
std::string_view OrDash(std::string_view text) { return text.empty() ? std::string_view("-") : text; }
}  // namespace

std::string AccessLineValue(const AccessRecord& record) {
  std::string line;
  line.reserve(64 + record.target.size());
  line.append(OrDash(record.client));
  line += ' ';
  line.append(OrDash(record.method));
  line += ' ';
  line += record.target.empty() ? std::string("-") : log::MaskSecretQuery(record.target);
  line += ' ';
  line += std::to_string(record.status);
  line += ' ';
  line += std::to_string(record.bytes);
  line += "B ";
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(record.duration).count();
  char ms[32];
  // 1234 microseconds split into 1 and 234; the padding turns 7 into 0.007ms.
  std::snprintf(ms, sizeof ms, "%lld.%03lldms", static_cast<long long>(micros / 1000),
                static_cast<long long>(micros % 1000));
  line += ms;
  return line;
}

void WriteAccessLine(const AccessRecord& record) {
  if (!log::Enabled(log::Level::kInfo)) return;
  log::Write(log::Level::kInfo, kAccessCategory, kAccessLabel, AccessLineValue(record));
}

}  // namespace vlqz::http
