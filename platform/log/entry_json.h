// The live viewer's wire form of a log entry: one JSON object per line,
// {"time":..,"thread":..,"category":..,"label":..,"value":..,"level":..},
// with "request_id":.. after them for an entry of a request.
// Texts that are not valid UTF-8 have each bad byte replaced by U+FFFD, so
// every line is valid JSON.
#ifndef VLQZ_PLATFORM_LOG_ENTRY_JSON_H_
#define VLQZ_PLATFORM_LOG_ENTRY_JSON_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace vlqz::log {

// The JSON object for `entry`, without the trailing newline.
std::string EntryToJson(const Entry& entry);

// Parses one line written by EntryToJson. Returns nothing when the line is
// not a JSON object with the six keys of the right types (and "request_id",
// when present, a string). An unknown level name reads as info.
std::optional<Entry> EntryFromJson(std::string_view line);

// `text` with each byte that does not start or continue a valid UTF-8
// sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace vlqz::log

#endif  // VLQZ_PLATFORM_LOG_ENTRY_JSON_H_
