/*
 * Asks systemd over D-Bus for the state of a unit and reduces the answer to one small number.
 * ServiceGetStatus opens a bus, turns the unit name into an object path, reads two properties from
 * that object and passes them to ServiceStateFromUnit, which needs no bus. A failed step yields an
 * empty string or an early 0, so errors travel as values. Each query opens its own connection and
 * keeps nothing for the next one.
 */
#include "host/gui/service_status.h"

#include <cstdint>
#include <memory>

#include <systemd/sd-bus.h>

namespace vlqz::gui {

namespace {

constexpr char kDestination[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnitInterface[] = "org.freedesktop.systemd1.Unit";
// A hung systemd must not freeze the window's idle update.
constexpr std::uint64_t kCallTimeoutUsec = 1000000;

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

// The unit's object path by `method` ("GetUnit" or "LoadUnit"); empty on failure.
std::string UnitPath(sd_bus* bus, const char* method, const std::string& unit) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string path;
  if (sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, method, &error, &reply, "s",
                         unit.c_str()) >= 0) {
    // The string read here belongs to the reply message, so it must be copied into the path before
    // the reply is released below.
    const char* p = nullptr;
    if (sd_bus_message_read(reply, "o", &p) >= 0 && p) path = p;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return path;
}

std::string UnitProperty(sd_bus* bus, const std::string& path, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* value = nullptr;
  std::string result;
  if (sd_bus_get_property_string(bus, kDestination, path.c_str(), kUnitInterface, name, &error, &value) >= 0 && value)
    result = value;
  // sd-bus allocates the property string for the caller. After a failed call the pointer is still
  // null, which free accepts.
  free(value);
  sd_bus_error_free(&error);
  return result;
}

}  // namespace

// The load state is tested first because a unit that does not exist can still report an active
// state: "not-found" with "inactive" gives 0, while "loaded" with "inactive" gives 1.
int ServiceStateFromUnit(std::string_view load_state, std::string_view active_state) {
  if (load_state.empty() || load_state == "not-found" || load_state == "bad-setting" || load_state == "error" ||
      load_state == "masked")
    return 0;
  if (active_state == "active" || active_state == "reloading") return kServiceRunningState;
  if (active_state == "activating") return kServiceStartPending;
  if (active_state == "deactivating") return kServiceStopPending;
  if (active_state == "inactive" || active_state == "failed") return kServiceStopped;
  return 0;
}

int ServiceGetStatus(const std::string& sMachine, const std::string& sService) {
  if (sService.empty()) return 0;
  sd_bus* raw = nullptr;
  int r = sMachine.empty() ? sd_bus_open_system(&raw) : sd_bus_open_system_remote(&raw, sMachine.c_str());
  if (r < 0 || !raw) return 0;
  BusPtr bus(raw);
  // The limit holds per call, not for the whole query, and it also covers the property reads
  // further down.
  sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);

  std::string unit = sService;
  if (!unit.ends_with(".service")) unit += ".service";
  // GetUnit answers for loaded units only; LoadUnit also finds one on disk.
  std::string path = UnitPath(bus.get(), "GetUnit", unit);
  if (path.empty()) path = UnitPath(bus.get(), "LoadUnit", unit);
  if (path.empty()) return 0;
  return ServiceStateFromUnit(UnitProperty(bus.get(), path, "LoadState"), UnitProperty(bus.get(), path, "ActiveState"));
}

bool ServiceRunning(const std::string& sMachine, const std::string& sService) {
  return ServiceGetStatus(sMachine, sService) == kServiceRunningState;
}

}  // namespace vlqz::gui
