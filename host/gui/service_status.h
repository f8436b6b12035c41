// Whether the installed service runs: the state of its systemd unit, asked of
// systemd over the system D-Bus, in the numbering the status lamp expects:
//
//   0 no answer (no systemd, no system bus, unit not found)
//   1 stopped (inactive or failed)   2 starting   3 stopping   4 running
//
// These functions never fail; every problem gives 0 or false.
#ifndef VLQZ_HOST_GUI_SERVICE_STATUS_H_
#define VLQZ_HOST_GUI_SERVICE_STATUS_H_

#include <string>
#include <string_view>

namespace vlqz::gui {

inline constexpr int kServiceStopped = 1;
inline constexpr int kServiceStartPending = 2;
inline constexpr int kServiceStopPending = 3;
inline constexpr int kServiceRunningState = 4;

// The state number for a unit's "LoadState" and "ActiveState" properties.
int ServiceStateFromUnit(std::string_view load_state, std::string_view active_state);

// The state of service `sService` ("name" or "name.service") on `sMachine`
// (empty: this machine; otherwise a host reached over ssh as sd-bus does).
int ServiceGetStatus(const std::string& sMachine, const std::string& sService);
// ServiceGetStatus(...) == 4.
bool ServiceRunning(const std::string& sMachine, const std::string& sService);

}  // namespace vlqz::gui

#endif  // VLQZ_HOST_GUI_SERVICE_STATUS_H_
