// vlqz-api: the service executable.
//   (no switch)      run the service in the foreground until SIGTERM/SIGINT
//   -INSTALL         install the systemd unit; -UNINSTALL removes it
//   -SILENT          no messages for INSTALL/UNINSTALL
//   -TEST            each listener sends one test delivery at start
//   -INTERACTIVE     the configuration window
// Any other argument prints the usage and exits with 2.
// Switches start with "-" or "/" and match in any letter case.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "host/command_line.h"
#include "host/service_host.h"
#include "host/service_main.h"
#include "host/service_unit.h"
#include "host/settings/data_folder.h"
#include "host/settings/settings.h"
#include "platform/process/allocator.h"
#ifdef VLQZ_HAVE_GUI
#include "host/gui/interactive_main.h"
#endif

namespace {

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: vlqz-api [-INSTALL | -UNINSTALL] [-SILENT] [-TEST] [-INTERACTIVE]\n"
               "  (no switch)   serve in the foreground until SIGTERM or SIGINT\n"
               "  -INSTALL      write and enable the systemd unit; -UNINSTALL removes it\n"
               "  -SILENT       no messages for INSTALL/UNINSTALL\n"
               "  -TEST         every web hook listener sends one test delivery at start\n"
               "  -INTERACTIVE  the configuration window\n"
               "Switches start with - or / in any letter case. The data folder is\n"
               "$VLQZ_DATA_DIR, else /var/lib/Fenwold Systems/Integration/.\n");
}

// What -INSTALL writes into the unit: the installed program, the data
// folder and the port as the settings give them now.
vlqz::host::UnitOptions InstallOptions() {
  vlqz::host::UnitOptions options;
  options.executable =
      vlqz::host::ServiceExecutable(std::filesystem::read_symlink("/proc/self/exe"), VLQZ_INSTALLED_PROGRAM);
  options.data_folder = vlqz::settings::DataFolder();
  options.port = vlqz::settings::Settings::InDataFolder().Port();
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vlqz::host;
  vlqz::process::TuneAllocatorForServer();
  CommandLine command_line(argc, argv);
  bool silent = command_line.HasSwitch("SILENT");

  for (const auto& arg : command_line.args()) {
    if (arg == "--help" || arg == "-help" || arg == "/?" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    }
  }
  // A mistyped switch must not start the service as if nothing was asked.
  if (std::string unknown = command_line.FirstUnknown({"INSTALL", "UNINSTALL", "SILENT", "TEST", "INTERACTIVE"});
      !unknown.empty()) {
    std::fprintf(stderr, "vlqz-api: unknown argument \"%s\"\n", unknown.c_str());
    PrintUsage(stderr);
    return 2;
  }

  if (command_line.HasSwitch("INTERACTIVE")) {
#ifdef VLQZ_HAVE_GUI
    // Without a display the window toolkit would abort; say why instead.
    auto set = [](const char* name) {
      const char* value = std::getenv(name);
      return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
      std::fprintf(stderr, "The configuration window needs a display: set DISPLAY (or QT_QPA_PLATFORM=offscreen).\n");
      return 2;
    }
    return vlqz::gui::RunInteractive(argc, argv, command_line);
#else
    std::fprintf(stderr, "The configuration window is not part of this build.\n");
    return 2;
#endif
  }
  if (command_line.HasSwitch("INSTALL") || command_line.HasSwitch("UNINSTALL")) {
    try {
      std::string message = command_line.HasSwitch("INSTALL") ? InstallService(InstallOptions()) : UninstallService();
      if (!silent) std::printf("%s\n", message.c_str());
      return 0;
    } catch (const std::exception& e) {
      if (!silent) std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  return ServiceExecute(command_line);
}
