#include "host/service_unit.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/error.h"

namespace vlqz::host {

namespace fs = std::filesystem;

namespace {

bool Redirected() {
  const char* dir = std::getenv("VLQZ_SYSTEMD_DIR");
  return dir && *dir;
}

bool SystemdRuns() { return fs::exists("/run/systemd/system"); }

// Runs a program with fixed arguments (no shell); returns its exit status.
int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Systemctl(std::string a, std::string b = {}) {
  std::vector<std::string> args{"systemctl", std::move(a)};
  if (!b.empty()) args.push_back(std::move(b));
  return RunProgram(std::move(args));
}

std::string UnitFileName() { return std::string(kServiceName) + ".service"; }

}  // namespace

fs::path UnitFolder() {
  if (Redirected()) return fs::path(std::getenv("VLQZ_SYSTEMD_DIR"));
  return "/etc/systemd/system";
}

fs::path UnitPath() { return UnitFolder() / UnitFileName(); }

namespace {

// A path as one quoted word of a unit file. '%' starts a specifier there and
// is doubled; a quote, backslash or line break would need escapes that
// systemd's parsers do not agree on, so such a path is refused.
std::string UnitWord(const fs::path& path) {
  const std::string text = path.string();
  std::string word = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '\n' || c == '\r')
      throw Error("The path " + text + " cannot be written into a service unit");
    word += c;
    if (c == '%') word += '%';
  }
  return word + "\"";
}

bool UnderHomes(const fs::path& folder) {
  for (const char* home : {"/home/", "/root/", "/run/user/"}) {
    if (folder.string().starts_with(home)) return true;
  }
  return false;
}

}  // namespace

std::string UnitText(const UnitOptions& options) {
  const bool low_port = options.port > 0 && options.port < 1024;
  std::string data = options.data_folder.string();
  if (!data.ends_with('/')) data += '/';
  std::string text;
  text += "# ";
  text += kServiceDescription;
  text += "\n[Unit]\nDescription=";
  text += kServiceDisplayName;
  text += "\nAfter=network-online.target\nWants=network-online.target\n\n[Service]\nType=notify\nExecStart=";
  text += UnitWord(options.executable);
  text += "\nEnvironment=" + UnitWord("VLQZ_DATA_DIR=" + data);
  text += "\nUser=" + options.user + "\nGroup=" + options.user;
  text += "\nUMask=0077\nRestart=on-failure\nRestartSec=2\n";
  // The sandbox. The data folder (settings, certificate, logs, reports,
  // the embedded databases) is the only place the service writes.
  text += "NoNewPrivileges=yes\nProtectSystem=strict\nReadWritePaths=" + UnitWord(data) + "\n";
  // A data folder below the home folders stays reachable, read-only but for
  // itself; anywhere else the home folders are hidden.
  text += UnderHomes(data) ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
  text += "PrivateTmp=yes\nPrivateDevices=yes\nDevicePolicy=closed\n";
  if (low_port) {
    // Binding a port below 1024 takes this one capability, in the host's
    // user namespace (so no PrivateUsers=).
    text += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  } else {
    text += "CapabilityBoundingSet=\nAmbientCapabilities=\nPrivateUsers=yes\n";
  }
  // AF_UNIX: the service manager's notify socket and local database servers.
  text += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n";
  text +=
      "SystemCallFilter=@system-service\nSystemCallFilter=~@privileged @resources\nSystemCallArchitectures=native\n";
  text += "ProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\nProtectControlGroups=yes\n";
  text += "ProtectClock=yes\nProtectHostname=yes\nProtectProc=invisible\nProcSubset=pid\n";
  text += "RestrictNamespaces=yes\nRestrictRealtime=yes\nRestrictSUIDSGID=yes\nLockPersonality=yes\n";
  text += "MemoryDenyWriteExecute=yes\nRemoveIPC=yes\nKeyringMode=private\n";
  text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

fs::path ServiceExecutable(const fs::path& running, const fs::path& installed) {
  bool in_build_tree = false;
  for (fs::path dir = running.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    std::error_code ec;
    if (fs::exists(dir / "CMakeCache.txt", ec)) {
      in_build_tree = true;
      break;
    }
    if (dir == dir.root_path()) break;
  }
  if (!in_build_tree) return running;
  std::error_code ec;
  if (fs::exists(installed, ec)) return installed;
  throw Error(running.string() + " is in a build tree and " + installed.string() +
              " does not exist: run `make install` first, then " + installed.string() + " -INSTALL");
}

namespace {

// Creates the service's system user (and its group) when missing and gives
// it the data folder, so the sandboxed service can write there and nobody
// else can read it.
void PrepareServiceUser(const UnitOptions& options) {
  if (::getpwnam(options.user.c_str()) == nullptr) {
    int status = RunProgram({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                             options.data_folder.string(), "--shell", "/usr/sbin/nologin", options.user});
    if (status != 0 || ::getpwnam(options.user.c_str()) == nullptr)
      throw Error("Unable to create the system user " + options.user + " (useradd exit status " +
                  std::to_string(status) + ")");
  }
  const passwd* pw = ::getpwnam(options.user.c_str());
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  std::error_code ec;
  fs::create_directories(options.data_folder, ec);
  auto hand_over = [&](const fs::path& p) {
    if (::lchown(p.c_str(), uid, gid) != 0)
      throw Error("Unable to give " + p.string() + " to the user " + options.user);
  };
  hand_over(options.data_folder);
  fs::permissions(options.data_folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  for (auto it = fs::recursive_directory_iterator(options.data_folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    hand_over(it->path());
  }
  if (ec) throw Error("Unable to give " + options.data_folder.string() + " to the user " + options.user);
}

}  // namespace

std::string InstallService(const UnitOptions& options) {
  fs::path path = UnitPath();
  // Tests write the unit into a folder of their own and leave the machine's
  // users and service manager alone.
  if (!Redirected()) PrepareServiceUser(options);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Unable to write " + path.string());
    out << UnitText(options);
    if (!out.flush()) throw Error("Unable to write " + path.string());
  }
  if (!Redirected() && SystemdRuns()) {
    Systemctl("daemon-reload");
    if (Systemctl("enable", UnitFileName()) != 0)
      throw Error("The service unit was written to " + path.string() + " but could not be enabled");
  }
  return std::string("Service ") + kServiceName + " installed (" + path.string() + ")";
}

std::string UninstallService() {
  fs::path path = UnitPath();
  if (!Redirected() && SystemdRuns()) Systemctl("disable", UnitFileName());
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
