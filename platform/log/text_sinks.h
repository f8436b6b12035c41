// The readable sinks of the facade, on spdlog: a rotating file in the
// configured folder and stderr. Both take the lines of FormatEntry().
#ifndef VLQZ_PLATFORM_LOG_TEXT_SINKS_H_
#define VLQZ_PLATFORM_LOG_TEXT_SINKS_H_

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

#include "platform/log/log.h"

namespace vlqz::log {

// A logger (not in spdlog's registry) writing to the sinks that `options`
// asks for, each from its least level up; null when it asks for neither (a
// sink whose least level is kOff is not made). Warnings and errors are flushed at
// once; other lines wait in the sinks' buffers until the owner flushes (the
// facade does every second). Throws vlqz::Error naming the
// file when the file cannot be opened; `*without_file` then holds a logger
// for the remaining sinks (or null).
std::shared_ptr<spdlog::logger> MakeTextLogger(const Options& options, std::shared_ptr<spdlog::logger>* without_file);

// Writes one formatted entry.
void WriteText(spdlog::logger& logger, Level level, std::string_view line);

}  // namespace vlqz::log

#endif  // VLQZ_PLATFORM_LOG_TEXT_SINKS_H_
