#include "host/service_unit.h"

#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>

#include "base/error.h"

namespace vlqz::host {

namespace fs = std::filesystem;

namespace {

bool Redirected() {
  const char* dir = std::getenv("VLQZ_SYSTEMD_DIR");
  return dir && *dir;
}

bool SystemdRuns() { return fs::exists("/run/systemd/system"); }

// Runs systemctl with fixed arguments (no shell); returns its exit status.
int Systemctl(const char* a, const char* b = nullptr) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (b)
      ::execlp("systemctl", "systemctl", a, b, static_cast<char*>(nullptr));
    else
      ::execlp("systemctl", "systemctl", a, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UnitFileName() { return std::string(kServiceName) + ".service"; }

}  // namespace

fs::path UnitFolder() {
  if (Redirected()) return fs::path(std::getenv("VLQZ_SYSTEMD_DIR"));
  return "/etc/systemd/system";
}

fs::path UnitPath() { return UnitFolder() / UnitFileName(); }

std::string UnitText(const fs::path& executable) {
  std::string text;
  text += "# ";
  text += kServiceDescription;
  text += "\n[Unit]\nDescription=";
  text += kServiceDisplayName;
  text += "\nAfter=network-online.target\nWants=network-online.target\n\n[Service]\nType=notify\nExecStart=";
  text += executable.string();
  text += "\n";
  if (const char* data = std::getenv("VLQZ_DATA_DIR"); data && *data) {
    text += "Environment=\"VLQZ_DATA_DIR=";
    text += data;
    text += "\"\n";
  }
  text += "Restart=on-failure\nRestartSec=2\n\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

std::string InstallService(const fs::path& executable) {
  fs::path path = UnitPath();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Unable to write " + path.string());
    out << UnitText(fs::absolute(executable));
    if (!out.flush()) throw Error("Unable to write " + path.string());
  }
  if (!Redirected() && SystemdRuns()) {
    Systemctl("daemon-reload");
    if (Systemctl("enable", UnitFileName().c_str()) != 0)
      throw Error("The service unit was written to " + path.string() + " but could not be enabled");
  }
  return std::string("Service ") + kServiceName + " installed (" + path.string() + ")";
}

std::string UninstallService() {
  fs::path path = UnitPath();
  if (!Redirected() && SystemdRuns()) Systemctl("disable", UnitFileName().c_str());
  std::error_code ec;
  bool removed = fs::remove(path, ec);
  if (ec) throw Error("Unable to remove " + path.string() + ": " + ec.message());
  if (!Redirected() && SystemdRuns()) Systemctl("daemon-reload");
  return removed ? std::string("Service ") + kServiceName + " removed"
                 : std::string("Service ") + kServiceName + " was not installed";
}

void NotifyReady() { sd_notify(0, "READY=1"); }
void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace vlqz::host
