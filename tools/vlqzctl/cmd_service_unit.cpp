// vlqzctl service-unit: prints the systemd unit that `vlqz-api -INSTALL`
// would write, for an installed program, data folder and port. `make install`
// and the Debian package install the unit it prints for their own prefix.
#include <cstdio>
#include <string>
#include <vector>

#include "host/service_unit.h"
#include "tools/vlqzctl/command.h"

namespace {

constexpr char kDefaultDataFolder[] = "/var/lib/Fenwold Systems/Integration/";

int PrintUnit(const std::vector<std::string>& args) {
  vlqz::host::UnitOptions options;
  options.executable = vlqzctl::Option(args, "--executable", "/usr/bin/vlqz-api");
  options.data_folder = vlqzctl::Option(args, "--data-dir", kDefaultDataFolder);
  options.port = static_cast<int>(vlqzctl::IntegerOption(args, "--port", 1, 65535).value_or(10055));
  if (!options.executable.is_absolute() || !options.data_folder.is_absolute()) {
    std::fprintf(stderr, "service-unit: --executable and --data-dir take absolute paths\n");
    return 2;
  }
  std::fputs(vlqz::host::UnitText(options).c_str(), stdout);
  return 0;
}

}  // namespace

VLQZCTL_COMMAND("service-unit", "print the systemd unit for an installed vlqz-api",
                "usage: vlqzctl service-unit [--executable PATH] [--data-dir DIR] [--port N]\n\n"
                "Prints the unit file that runs PATH (default /usr/bin/vlqz-api) as the\n"
                "system user vlqz on the data folder DIR (default\n"
                "\"/var/lib/Fenwold Systems/Integration/\") and port N (default 10055).\n"
                "Settings: none. Environment: none (the unit sets VLQZ_DATA_DIR to DIR).",
                PrintUnit);
