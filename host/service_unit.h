// Installing and removing the system service. On Linux the service is a
// systemd unit; the unit folder is /etc/systemd/system unless the environment
// variable VLQZ_SYSTEMD_DIR names another (tests use that).
//
// The unit runs the service as the system user "vlqz", which owns the data
// folder, under systemd's sandbox: read-only system, no home folders, private
// /tmp and devices, no capabilities (CAP_NET_BIND_SERVICE alone when the port
// is below 1024), Internet and local sockets only, the system-service system
// calls only. ExecStart names an installed program, never one in a build tree:
// a build tree is removed or rebuilt under a running service.
#ifndef VLQZ_HOST_SERVICE_UNIT_H_
#define VLQZ_HOST_SERVICE_UNIT_H_

#include <filesystem>
#include <string>

namespace vlqz::host {

inline constexpr char kServiceName[] = "Fenwold_API_Service";
inline constexpr char kServiceDisplayName[] = "Fenwold Systems Velomar QZ Integration Engine";
inline constexpr char kServiceDescription[] = "Velomar QZ Integration Engine.";

std::filesystem::path UnitFolder();
std::filesystem::path UnitPath();

// The system user the unit runs as.
inline constexpr char kServiceUser[] = "vlqz";

struct UnitOptions {
  std::filesystem::path executable;   // absolute path of the installed program
  std::filesystem::path data_folder;  // absolute; the one folder it may write
  int port = 0;                       // the HTTPS port it listens on
  std::string user = kServiceUser;
};

// The unit file's text.
std::string UnitText(const UnitOptions& options);

// The program the unit should start when `running` (the absolute path of the
// program being run) asks to be installed: `running` itself, unless it lies in
// a build tree (a folder with a CMakeCache.txt above it); then the copy that
// `make install` put at `installed`. Throws vlqz::Error when a build tree's
// program has no installed copy.
std::filesystem::path ServiceExecutable(const std::filesystem::path& running, const std::filesystem::path& installed);

// Writes the unit for `options` and, when systemd runs and the default
// folder is used, creates the service user when missing, hands it the data
// folder, reloads systemd and enables the unit. Returns a message for the
// user. Throws vlqz::Error on failure.
std::string InstallService(const UnitOptions& options);
// Disables and removes the unit. Throws vlqz::Error on failure.
std::string UninstallService();

// Tells systemd about readiness and stopping; harmless without systemd.
void NotifyReady();
void NotifyStopping();

}  // namespace vlqz::host

#endif  // VLQZ_HOST_SERVICE_UNIT_H_
