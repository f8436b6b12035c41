/*
 * Brings up logging, then crash reporting, then Qt and the window, and runs the event loop until
 * it ends.
 */
#include "host/gui/interactive_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "host/crash_options.h"
#include "host/gui/config_form.h"
#include "host/log_configuration.h"
#include "host/settings/data_folder.h"
#include "platform/crash/crash_reporter.h"
#include "platform/log/log.h"

namespace vlqz::gui {

int RunInteractive(int argc, char** argv, const host::CommandLine& command_line) {
  // Writing to a connection the peer has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  log::Options where;
  where.file_folder = settings::DataFolder() / "Logs";
  where.to_stderr = false;
  if (const char* port = std::getenv("VLQZ_LOG_VIEWER_PORT"); port && *port)
    where.live_port = static_cast<std::uint16_t>(std::atoi(port));
  host::LogConfiguration log_configuration = host::ReadLogConfiguration(settings::Settings::InDataFolder(), where);
  // A log that cannot be configured is not fatal; the window still opens.
  try {
    log::Configure(log_configuration.options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vlqz-api: %s (logging to the live viewer only)\n", e.what());
  }
  for (const std::string& problem : log_configuration.problems) log::Warning("Log settings", problem);
  crash::Install(host::CrashReportOptions(crash::RunMode::kInteractive, settings::Settings::InDataFolder()));

  int status = 0;
  {
    // This block destroys the form before the application its widgets need, and both before the
    // log shuts down.
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("ConfigForm");
    TConfigForm form(command_line);
    form.show();
    status = app.exec();
  }
  log::Shutdown();
  return status;
}

}  // namespace vlqz::gui
