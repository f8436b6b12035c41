// Fatal signals: a raw dump written from the signal handler, turned into a
// readable report by a later process.
//
// The handler may only make async-signal-safe calls, so everything it needs
// (file paths, build version, run mode and the map of loaded modules) is
// prepared at install time. It writes kDumpInfoName (text: signal, time,
// thread, modules) and kDumpFramesName (raw frame addresses, by
// boost::stacktrace::safe_dump_to), then re-raises the signal with its
// default action. Addresses are relocated through the module map when the
// dump is read, since a new process loads its modules elsewhere.
#ifndef VLQZ_PLATFORM_CRASH_FATAL_SIGNAL_H_
#define VLQZ_PLATFORM_CRASH_FATAL_SIGNAL_H_

#include <cstddef>
#include <filesystem>

#include "platform/crash/crash_reporter.h"

namespace vlqz::crash {

inline constexpr char kDumpInfoName[] = "crash-dump.info";
inline constexpr char kDumpFramesName[] = "crash-dump.frames";

// Installs (or re-arms for new options) the handlers of SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE and SIGILL. The options' folder must exist.
void InstallFatalSignalHandlers(const Options& options);
// Restores the handlers found by the first install.
void UninstallFatalSignalHandlers();

// When `folder` holds a dump, writes its report (capped at `max_bytes`),
// removes the dump and returns the report's path; otherwise an empty path.
// Throws vlqz::Error when the report cannot be written.
std::filesystem::path ConvertLeftDump(const std::filesystem::path& folder, std::size_t max_bytes);

}  // namespace vlqz::crash

#endif  // VLQZ_PLATFORM_CRASH_FATAL_SIGNAL_H_
