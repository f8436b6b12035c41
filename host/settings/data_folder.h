// Where the service keeps its state: the data folder (settings file, TLS
// certificate files) and the folder of crash reports.
//
// The data folder is "<common application data>/Fenwold Systems/Integration/",
// the common application data folder being /var/lib. When the environment
// variable VLQZ_DATA_DIR is set (tests, the demo), its value replaces that
// whole computation. Every computation creates the folder with its missing
// parents; a folder that cannot be created is still returned (writes to it
// then fail, reads give defaults). Paths returned here are absolute and the
// folders always end with '/'.
#ifndef VLQZ_HOST_SETTINGS_DATA_FOLDER_H_
#define VLQZ_HOST_SETTINGS_DATA_FOLDER_H_

#include <chrono>
#include <filesystem>
#include <string>

namespace vlqz::settings {

// Name of the environment variable that overrides the data folder.
inline constexpr char kDataDirVariable[] = "VLQZ_DATA_DIR";

// The system's common application data folder, with a trailing '/'.
std::filesystem::path CommonAppDataFolder();

// The data folder (created on every call).
std::filesystem::path DataFolder();

// `dir` made absolute, with a trailing '/', and created. Used for an explicit
// folder (VLQZ_DATA_DIR, `vlqzctl --data-dir`).
std::filesystem::path DataFolderAt(const std::filesystem::path& dir);

// The crash-report folder: "<common>/Fenwold Systems/Integration/Debug Logs/",
// or "$VLQZ_DATA_DIR/Debug Logs/" when the variable is set (created).
std::filesystem::path CrashReportFolder();

// "yyyymmddhhnnss-Debug-report.txt" for `when` in local time.
std::string CrashReportFileName(std::chrono::system_clock::time_point when);

// The full path of the crash report for an error at `when`; creates the folder.
std::filesystem::path CrashReportPath(std::chrono::system_clock::time_point when);

}  // namespace vlqz::settings

#endif  // VLQZ_HOST_SETTINGS_DATA_FOLDER_H_
