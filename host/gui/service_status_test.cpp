#include "host/gui/service_status.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/service_unit.h"

namespace vlqz::gui {
namespace {

TEST(ServiceStatusTest, UnitStatesMapToServiceStates) {
  struct Case {
    const char* load;
    const char* active;
    int state;
  };
  const Case cases[] = {
      {"loaded", "active", 4},       {"loaded", "reloading", 4}, {"loaded", "activating", 2},
      {"loaded", "deactivating", 3}, {"loaded", "inactive", 1},  {"loaded", "failed", 1},
      {"not-found", "inactive", 0},  {"masked", "inactive", 0},  {"", "", 0},
      {"loaded", "maintenance", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ServiceStateFromUnit(c.load, c.active), c.state) << c.load << "/" << c.active;
}

// Runs `body` with the system bus pointing at a socket that does not exist.
template <typename F>
void WithoutSystemBus(F body) {
  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string saved = old ? old : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vlqz-test-bus", 1);
  body();
  if (old)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(ServiceStatusTest, NoSystemBusMeansZeroAndNotRunning) {
  WithoutSystemBus([] {
    EXPECT_EQ(ServiceGetStatus("", host::kServiceName), 0);
    EXPECT_FALSE(ServiceRunning("", host::kServiceName));
  });
}

TEST(ServiceStatusTest, AnUnknownUnitIsNotRunning) {
  // With or without systemd on this machine, a unit that does not exist
  // reports 0.
  EXPECT_EQ(ServiceGetStatus("", "vlqz-no-such-unit-7f3a"), 0);
  EXPECT_EQ(ServiceGetStatus("", ""), 0);
  EXPECT_FALSE(ServiceRunning("", "vlqz-no-such-unit-7f3a"));
}

}  // namespace
}  // namespace vlqz::gui
