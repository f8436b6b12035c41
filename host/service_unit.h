// Installing and removing the system service. On Linux the service is a
// systemd unit; the unit folder is /etc/systemd/system unless the environment
// variable VLQZ_SYSTEMD_DIR names another (tests use that).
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

// The unit file's text for the given executable.
std::string UnitText(const std::filesystem::path& executable);

// Writes the unit and, when systemd runs and the default folder is used,
// reloads systemd and enables the unit. Returns a message for the user.
// Throws vlqz::Error on failure.
std::string InstallService(const std::filesystem::path& executable);
// Disables and removes the unit. Throws vlqz::Error on failure.
std::string UninstallService();

// Tells systemd about readiness and stopping; harmless without systemd.
void NotifyReady();
void NotifyStopping();

}  // namespace vlqz::host

#endif  // VLQZ_HOST_SERVICE_UNIT_H_
