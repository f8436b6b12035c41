#include "host/service_main.h"

#include <pthread.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/crash_options.h"
#include "host/log_configuration.h"
#include "host/service_host.h"
#include "host/service_unit.h"
#include "host/settings/data_folder.h"
#include "host/webhook_configuration.h"
#include "platform/crash/crash_reporter.h"
#include "platform/log/log.h"
#include "platform/process/allocator.h"

namespace vlqz::host {

int ServiceExecute(const CommandLine& command_line) {
  // Block the stop signals in every thread; this thread waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  log::Options where;
  where.file_folder = settings::DataFolder() / "Logs";
  where.to_stderr = true;
  // The live viewer listens on 3434; tests move it out of each other's way.
  if (const char* port = std::getenv("VLQZ_LOG_VIEWER_PORT"); port && *port)
    where.live_port = static_cast<std::uint16_t>(std::atoi(port));
  LogConfiguration log_configuration = ReadLogConfiguration(settings::Settings::InDataFolder(), where);
  log::Options& log_options = log_configuration.options;
  // Under the service manager stderr is the journal: warnings and errors only
  // (the file and the live viewer have the rest).
  if (log::StderrIsJournal() && log_options.stderr_min_level < log::Level::kWarning)
    log_options.stderr_min_level = log::Level::kWarning;
  try {
    log::Configure(log_options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vlqz-api: %s (logging to stderr and the live viewer only)\n", e.what());
  }
  for (const std::string& problem : log_configuration.problems) log::Warning("Log settings", problem);
  crash::Install(CrashReportOptions(crash::RunMode::kService, settings::Settings::InDataFolder()));

  int status = 0;
  {
    ServiceHost setup(command_line);
    setup.SetListenerFactory(host::MakeListenerFactory());
    try {
      setup.LoadSettings();
      setup.Startup();
    } catch (const std::exception& e) {
      log::Error("Startup", e.what());
      std::fprintf(stderr, "vlqz-api: %s\n", e.what());
      log::Shutdown();
      return 1;
    }
    NotifyReady();
    // Wait for the stop signal; meanwhile hand memory that a burst of
    // requests freed back to the system every few seconds.
    int signal = 0;
    const timespec release_interval{3, 0};
    while ((signal = sigtimedwait(&stop_signals, nullptr, &release_interval)) < 0) process::ReleaseFreeMemory();
    NotifyStopping();
    log::Send("Service", signal == SIGTERM ? "stop requested (SIGTERM)" : "stop requested (SIGINT)");
    // Listeners go before the server: they share its client TLS settings.
    setup.Shutdown();
  }
  log::Shutdown();
  return status;
}

}  // namespace vlqz::host
