// vlqzctl relay send | listen | clients: the message relay of the embedded
// engine (or, with --pg-dbname, of a PostgreSQL database) from the command
// line. `send` acts as the desktop application does
// when it announces a record; `listen` prints what arrives, for people and
// tests; `clients` lists the registered relay clients.
//
// The relay belongs to the aliases folder: "<data folder>/Databases", or the
// setting "Database"/"EmbeddedFolder" (relative to the data folder when not
// absolute). The data folder is --data-dir, else $VLQZ_DATA_DIR, else the
// default. `send --alias A` requires the database "<alias>.db" (any letter
// case) to exist in that folder, as the desktop application only talks about
// a database it has open; the alias does not otherwise change the message.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/guid.h"
#include "base/text.h"
#include "host/settings/data_folder.h"
#include "host/settings/engine_settings.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/embedded/relay_client.h"
#include "platform/db/postgres/pg_relay.h"
#include "tools/vlqzctl/command.h"

namespace {

namespace fs = std::filesystem;
using vlqz::db::RelayClient;
using vlqz::db::RelayMessage;

// Finds the folder that identifies the embedded relay. Send also looks here for the alias, so both
// use the same --data-dir and settings.
fs::path AliasesFolder(const std::vector<std::string>& args) {
  std::string dir = vlqzctl::Option(args, "--data-dir");
  fs::path data = dir.empty() ? vlqz::settings::DataFolder() : vlqz::settings::DataFolderAt(dir);
  return vlqz::settings::DatabasesFolder(data);
}

// The relay client: of the PostgreSQL database --pg-dbname (on --host,
// --port as --user, password from PGPASSWORD) when given, else of the
// embedded engine's aliases folder.
std::unique_ptr<RelayClient> OpenClient(const std::vector<std::string>& args) {
  const std::string dbname = vlqzctl::Option(args, "--pg-dbname");
  // Without --pg-dbname, or with an empty one, the connection options below are not looked at.
  if (dbname.empty()) return vlqz::db::embedded::OpenRelayClient(AliasesFolder(args));
  vlqz::db::postgres::ConnectionTarget target;
  target.host = vlqzctl::Option(args, "--host", "127.0.0.1");
  const std::string port = vlqzctl::Option(args, "--port", "5432");
  target.port = static_cast<std::uint16_t>(std::stoi(port));
  target.user = vlqzctl::Option(args, "--user");
  if (target.user.empty()) throw std::runtime_error("--pg-dbname needs --user");
  // There is no prompt here, unlike in pg-install; without the variable the password keeps the
  // target's default.
  if (const char* password = std::getenv("PGPASSWORD")) target.password = password;
  target.dbname = dbname;
  target.application_name = "vlqzctl relay";
  return vlqz::db::postgres::OpenPgRelayClient(std::move(target));
}

// Returns quietly when a regular file matches and throws otherwise. Both names are compared in
// lower case, so the alias "Demo" finds "DEMO.DB".
void CheckAliasExists(const fs::path& folder, const std::string& alias) {
  std::error_code ec;
  const std::string wanted = vlqz::Lower(alias + ".db");
  // With the error code, a folder that is missing or cannot be opened gives an empty loop, and the
  // caller gets the same "unknown alias" message with the folder's path.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec) && vlqz::Lower(entry.path().filename().string()) == wanted) return;
  throw std::runtime_error("unknown alias '" + alias + "' (no " + alias + ".db in " + folder.string() + ")");
}

// The relay description the desktop application uses: "<pid>-yyyymmddhhnnsszzz".
std::string Description() {
  // Seconds and milliseconds both come from this one reading, so they belong together. Process
  // 4242 at 09:05:07.042 local time on 10 February 2024 gives "4242-20240210090507042".
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buffer[64];
  // tm counts years from 1900 and months from 0, hence the two additions.
  std::snprintf(buffer, sizeof buffer, "%d-%04d%02d%02d%02d%02d%02d%03d", static_cast<int>(::getpid()),
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buffer;
}

// Going through unsigned char keeps bytes from 0x80 up from turning negative where char is signed.
std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) vlqz::AppendHexByte(out, b);
  return out;
}

// The reverse of Hex, accepting both letter cases: "0a1F" gives the two bytes 0x0A and 0x1F, and
// an empty string gives no bytes.
std::string Unhex(const std::string& hex) {
  auto value = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error("--data-hex: not a hexadecimal digit: " + std::string(1, c));
  };
  // Checked before the loop, which reads hex[i + 1] without a test of its own.
  if (hex.size() % 2) throw std::runtime_error("--data-hex needs an even number of digits");
  std::string out;
  // The first digit of a pair is the high half: "1F" is 1 * 16 + 15 = 31.
  for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  return out;
}

// The record id as 4 bytes, most significant first (two's complement).
std::string RecordIdBytes(std::int32_t id) {
  // Shifting the unsigned value brings no sign bits in. An id of 258 gives 00 00 01 02, and -2
  // gives FF FF FF FE.
  auto u = static_cast<std::uint32_t>(id);
  // The braces build the string from four characters, so zero bytes are kept and its length is 4
  // for each id.
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

// Checks the options and the alias first and opens the relay client after that, so a mistyped
// command sends nothing.
int Send(const std::vector<std::string>& args) {
  const bool postgres = !vlqzctl::Option(args, "--pg-dbname").empty();
  std::string alias = vlqzctl::Option(args, "--alias");
  // The PostgreSQL relay is named by its database, so an alias is needed for the embedded one
  // alone.
  if (alias.empty() && !postgres) throw std::runtime_error("--alias is required");
  auto message_id = vlqz::NormalizeGuid(vlqzctl::Option(args, "--message-id"));
  if (!message_id) throw std::runtime_error("--message-id needs a GUID");
  std::string hex = vlqzctl::Option(args, "--data-hex");
  std::string record = vlqzctl::Option(args, "--record-id");
  std::string bytes;
  // Tests for the option and not for its value, so an empty --data-hex can send a message without
  // data. When both are given, --data-hex wins over --record-id.
  if (vlqzctl::HasFlag(args, "--data-hex")) {
    bytes = Unhex(hex);
  } else if (!record.empty()) {
    bytes =
        RecordIdBytes(static_cast<std::int32_t>(*vlqzctl::IntegerOption(args, "--record-id", INT32_MIN, INT32_MAX)));
  } else {
    throw std::runtime_error("--record-id or --data-hex is required");
  }
  // An explicitly empty --text is sent as empty; "{}" stands in when the option is absent.
  std::string text = vlqzctl::HasFlag(args, "--text") ? vlqzctl::Option(args, "--text") : "{}";

  if (!postgres) CheckAliasExists(AliasesFolder(args), alias);
  auto client = OpenClient(args);
  client->SetDescription(Description());
  // This client is there to send, so it passes neither an executor nor a message handler.
  client->Activate(nullptr, nullptr);
  client->Broadcast(*message_id, text, bytes);
  client->Deactivate();
  std::printf("sent %s %s %s\n", message_id->c_str(), Hex(bytes).c_str(), text.c_str());
  return 0;
}

// Tasks handed to the main thread by the relay's executor.
class MainQueue {
 public:
  // May be called from another thread than the one in RunFor; the lock guards the queue and the
  // notification ends the wait early.
  void Post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    cv_.notify_all();
  }
  // Runs queued tasks; returns after `wait` without one.
  void RunFor(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    // The predicate also catches a task posted before the wait began and ignores wake-ups without
    // a task.
    cv_.wait_for(lock, wait, [&] { return !tasks_.empty(); });
    while (!tasks_.empty()) {
      // The task is taken out of the queue while the lock is held, since the queue may change as
      // soon as it is released.
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // Runs the task without the lock. Otherwise a task that posts another would deadlock on the
      // mutex, and the relay's threads would be held up for as long as it runs.
      lock.unlock();
      task();
      lock.lock();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

// Set by the signal handler and polled by the loop in Listen, which then shuts the client down in
// the normal way.
std::atomic<bool> g_stop{false};
// Does no more than set the flag, because little else is allowed inside a signal handler.
extern "C" void OnStopSignal(int) { g_stop = true; }

int Listen(const std::vector<std::string>& args) {
  // -1 stands for no limit, here and for the time-out. A count of 0 is a real limit: the command
  // prints its first line and ends with status 0.
  const auto count = vlqzctl::IntegerOption(args, "--count", 0, INT32_MAX).value_or(-1);
  const auto timeout_s = vlqzctl::IntegerOption(args, "--timeout", 0, INT32_MAX).value_or(-1);

  ::signal(SIGINT, OnStopSignal);
  ::signal(SIGTERM, OnStopSignal);

  // The queue and the counter are declared before the client because its callbacks hold references
  // to them; they are destroyed after it.
  MainQueue queue;
  // A plain integer is enough, as messages are handled by tasks that the queue runs on this
  // thread.
  long received = 0;
  auto client = OpenClient(args);
  client->SetDescription(Description());
  client->Activate([&queue](std::function<void()> task) { queue.Post(std::move(task)); },
                   [&received](const RelayMessage& m) {
                     // The "-" for empty data keeps the number of columns fixed for programs that
                     // split the line.
                     std::printf("%s %s %s %s\n", m.sender.c_str(), m.message_id.c_str(),
                                 m.bytes.empty() ? "-" : Hex(m.bytes).c_str(), m.text.c_str());
                     // Output to a pipe is buffered in blocks, so without the flush a waiting
                     // reader would see the message late.
                     std::fflush(stdout);
                     ++received;
                   });
  // Printed after Activate, so a script can wait for this line before it sends its first message.
  std::printf("listening %s\n", client->Guid().c_str());
  std::fflush(stdout);

  // Without --timeout this lies one second in the past, which is why the loop tests timeout_s >= 0
  // before it compares the time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!g_stop && (count < 0 || received < count)) {
    if (timeout_s >= 0 && std::chrono::steady_clock::now() >= deadline) break;
    // A message ends the wait at once. With none, the loop comes round after 100 ms to look at the
    // stop flag and the deadline.
    queue.RunFor(std::chrono::milliseconds(100));
  }
  client->Deactivate();
  // Too few messages give status 1, whether the time-out or a signal ended the loop. Without
  // --count, both endings give 0.
  if (count >= 0 && received < count) {
    std::fprintf(stderr, "vlqzctl relay listen: %ld of %ld messages received\n", received, count);
    return 1;
  }
  return 0;
}

// Reads the list without activating its own client, as it neither sends nor receives messages.
int Clients(const std::vector<std::string>& args) {
  auto client = OpenClient(args);
  for (const auto& c : client->RegisteredClients()) std::printf("%s %s\n", c.guid.c_str(), c.description.c_str());
  return 0;
}

int Relay(const std::vector<std::string>& args) {
  if (args.empty()) throw std::runtime_error("expected send, listen or clients (see --help)");
  // Drops the subcommand so that the option helpers see the options alone. The check above makes
  // begin() + 1 valid.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "send") return Send(rest);
  if (args[0] == "listen") return Listen(rest);
  if (args[0] == "clients") return Clients(rest);
  throw std::runtime_error("unknown relay command '" + args[0] + "'");
}

}  // namespace

// The last argument ties the command name to Relay, which picks the subcommand. The help text
// states the defaults and the exit status, so a change to either in Send, Listen or OpenClient has
// to be made here too.
VLQZCTL_COMMAND("relay", "send, receive or list messages of the embedded engine's relay",
                "usage:\n"
                "  vlqzctl relay send --alias A --message-id GUID (--record-id N | --data-hex HEX)\n"
                "                     [--text JSON] [--data-dir DIR]\n"
                "  vlqzctl relay listen [--count N] [--timeout SECONDS] [--data-dir DIR]\n"
                "  vlqzctl relay clients [--data-dir DIR]\n\n"
                "send     broadcasts one message as the desktop application does: the data is the\n"
                "         record id as 4 bytes, most significant first, or the bytes of --data-hex;\n"
                "         the text is \"{}\" unless given. The alias must name a database of the\n"
                "         aliases folder.\n"
                "listen   prints each message received: sender, message id, data in hexadecimal\n"
                "         (\"-\" when empty) and text, one line each, after a first line\n"
                "         \"listening <client GUID>\". Stops after N messages (status 1 when the\n"
                "         time-out comes first) or on Ctrl-C.\n"
                "clients  prints the registered relay clients: GUID and description.\n\n"
                "With --pg-dbname D [--host H] [--port P] --user U (password from PGPASSWORD)\n"
                "each command uses the PostgreSQL relay of database D instead (no --alias).\n\n"
                "The relay is that of the aliases folder: DIR/Databases (DIR: --data-dir, else\n"
                "$VLQZ_DATA_DIR, else the default data folder), or the setting\n"
                "[Database] EmbeddedFolder.\n\n"
                "Settings: Database/EmbeddedFolder.\n"
                "Environment: VLQZ_DATA_DIR (the data folder when --data-dir is not given),\n"
                "  PGPASSWORD (with --pg-dbname).",
                Relay);
