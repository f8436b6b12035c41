// vlqzctl hooks: the web hook delivery history of the listeners of a data
// folder: rows being retried (pending), rows set aside (failed), every
// attempt (history), and queueing a row again (redeliver).
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "host/settings/data_folder.h"
#include "host/settings/settings.h"
#include "host/webhook_configuration.h"
#include "platform/db/open_engine.h"
#include "tools/vlqzctl/command.h"
#include "webhooks/history/delivery_history.h"

namespace vlqzctl {
namespace {

namespace wh = vlqz::webhooks;

// A listener of the data folder: its alias and options.
struct Listener {
  int number = 0;
  vlqz::webhooks::ListenerOptions options;
};

// Walks the servers from 1 up to and including ServerCount and keeps the complete ones, in that
// order, narrowed to one alias when a name is given. It throws rather than return an empty list,
// so callers may use the first element without checking.
std::vector<Listener> Listeners(const vlqz::settings::Settings& settings, const std::string& alias) {
  std::vector<Listener> out;
  for (int n = 1; n <= settings.ServerCount(); ++n) {
    wh::ListenerOptions o = vlqz::host::ReadListenerOptions(settings, n);
    // A half-configured server is passed over without a message; only when none is left does the
    // command fail.
    if (!o.complete) continue;
    if (!alias.empty() && !vlqz::EqualsIgnoreCase(o.alias, alias)) continue;
    out.push_back(Listener{n, std::move(o)});
  }
  if (out.empty())
    throw std::runtime_error(alias.empty() ? "no web hook listener is configured (Integration/ServerCount)"
                                           : "no web hook listener watches alias " + alias);
  return out;
}

// Milliseconds since the Unix epoch, the unit that ParseSince returns and Iso expects.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Unix seconds, or a UTC date "YYYY-MM-DD" with an optional "THH:MM:SS" and "Z".
std::int64_t ParseSince(const std::string& text) {
  // Text made only of digits is taken as seconds, so "1767323045" gives 1767323045000, and
  // "20260102" is a moment in 1970, not a date.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return std::stoll(text) * 1000;
  // Zeroed first, so a date without a time means midnight.
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%d");
  if (in.fail()) throw std::runtime_error("--since needs Unix seconds or YYYY-MM-DD[THH:MM:SS], not '" + text + "'");
  // The "T" is consumed by hand because the time format below starts at the hour.
  if (in.peek() == 'T') {
    in.get();
    in >> std::get_time(&tm, "%H:%M:%S");
    if (in.fail()) throw std::runtime_error("--since: unreadable time in '" + text + "'");
  }
  // The "Z" may be left out; the time is read as UTC either way.
  if (in.peek() == 'Z') in.get();
  // Whatever is left over is refused, so an offset such as "+02:00" gives an error instead of
  // being ignored and shifting the filter by two hours.
  if (in.peek() != EOF) throw std::runtime_error("--since: unexpected text after the time in '" + text + "'");
  // timegm reads the fields as UTC, so the machine's time zone has no influence; mktime would
  // bring it in. "2026-01-02T03:05:00Z" gives 1767323100000.
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

// strftime knows no fractions of a second, so the milliseconds are split off and appended with
// three digits: 1767323045007 becomes "2026-01-02T03:04:05.007Z".
std::string Iso(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
  return out;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void Field(JsonWriter& w, const char* name, const std::string& value) {
  w.Key(name);
  // Passing the length keeps a value with a zero byte in it whole.
  w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}
void Field(JsonWriter& w, const char* name, std::int64_t value) {
  w.Key(name);
  w.Int64(value);
}

// Lists one of the three views for each listener in turn. Text lines are printed as they are read,
// while JSON is collected and printed once at the end, so an error halfway leaves no broken array
// on stdout.
int List(const std::string& what, const std::vector<std::string>& args) {
  const std::string dir = Option(args, "--data-dir");
  const auto folder = dir.empty() ? vlqz::settings::DataFolder() : vlqz::settings::DataFolderAt(dir);
  const auto settings = vlqz::settings::Settings::InFolder(folder);
  wh::HistoryFilter filter;
  filter.key = Option(args, "--key");
  const std::string since = Option(args, "--since");
  if (!since.empty()) filter.since_ms = ParseSince(since);
  const bool as_json = HasFlag(args, "--json");

  rapidjson::StringBuffer buffer;
  JsonWriter json(buffer);
  // The array is opened and closed in text mode too, where it stays empty and is not printed. With
  // --json and no matching rows the output is therefore "[]".
  json.StartArray();
  if (!as_json) {
    std::printf(what == "history" ? "time\talias\trow\tkey\turl\tattempt\tstatus\tduration_ms\tanswer\n"
                                  : "since\talias\trow\tkey\turl\tlast_error\n");
  }
  for (const Listener& l : Listeners(settings, Option(args, "--alias"))) {
    std::unique_ptr<wh::DeliveryHistory> history = wh::OpenHistory(l.options.history);
    // A listener without a history has nothing to list and is skipped; Redeliver treats the same
    // case as an error.
    if (!history) continue;
    // Listeners may share one history store, as the aliases of an embedded data folder do. Without
    // this restriction each of them would list the others' rows again.
    filter.source = l.options.alias;
    if (what == "history") {
      for (const wh::Attempt& a : history->Attempts(filter)) {
        if (as_json) {
          json.StartObject();
          Field(json, "time", Iso(a.at_ms));
          Field(json, "alias", a.source);
          Field(json, "row", a.row);
          Field(json, "key", a.key);
          Field(json, "url", a.url);
          Field(json, "attempt", a.attempt);
          Field(json, "status", a.status);
          Field(json, "duration_ms", a.duration_ms);
          Field(json, "answer", a.answer);
          json.EndObject();
        } else {
          // The answer comes from the receiver and may contain line breaks; OneLine keeps the
          // attempt on a single line. The JSON branch passes it unchanged, since the writer
          // escapes it.
          std::printf("%s\t%s\t%lld\t%s\t%s\t%d\t%d\t%lld\t%s\n", Iso(a.at_ms).c_str(), a.source.c_str(),
                      static_cast<long long>(a.row), a.key.c_str(), a.url.c_str(), a.attempt, a.status,
                      static_cast<long long>(a.duration_ms), vlqzctl::OneLine(a.answer).c_str());
        }
      }
      continue;
    }
    // RunHooks lets only three words through and "history" has already continued the loop, so what
    // is not "pending" here is "failed".
    const wh::RowState state = what == "pending" ? wh::RowState::kPending : wh::RowState::kFailed;
    for (const wh::RowEntry& r : history->Rows(state, filter)) {
      if (as_json) {
        json.StartObject();
        Field(json, "since", Iso(r.since_ms));
        Field(json, "alias", r.source);
        Field(json, "row", r.row);
        Field(json, "key", r.key);
        Field(json, "url", r.url);
        Field(json, "last_error", r.last_error);
        json.EndObject();
      } else {
        std::printf("%s\t%s\t%lld\t%s\t%s\t%s\n", Iso(r.since_ms).c_str(), r.source.c_str(),
                    static_cast<long long>(r.row), r.key.c_str(), r.url.c_str(),
                    vlqzctl::OneLine(r.last_error).c_str());
      }
    }
  }
  json.EndArray();
  if (as_json) std::printf("%s\n", buffer.GetString());
  return 0;
}

// Checks the row, queues the redelivery in the history, then marks the row unposted so that the
// listener picks it up. The checks all come before the first write, so a refused request changes
// nothing.
int Redeliver(const std::vector<std::string>& args) {
  // args[0] is the word "redeliver" itself, so the row must follow directly: an option in its
  // place, or a minus sign, is refused. A number too large for 64 bits makes stoll throw.
  if (args.size() < 2 || args[1].empty() || args[1].find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error("redeliver needs the trigger row's number (Idx)");
  const std::int64_t row = std::stoll(args[1]);
  const std::string url = Option(args, "--url");
  const std::string dir = Option(args, "--data-dir");
  const auto folder = dir.empty() ? vlqz::settings::DataFolder() : vlqz::settings::DataFolderAt(dir);
  const auto settings = vlqz::settings::Settings::InFolder(folder);
  const std::vector<Listener> listeners = Listeners(settings, Option(args, "--alias"));
  // A row number counts within one alias, so with two listeners the same number could mean two
  // different rows.
  if (listeners.size() > 1) throw std::runtime_error("several listeners are configured: name one with --alias");
  const wh::ListenerOptions& o = listeners[0].options;

  auto engine = vlqz::db::OpenEngine(o.engine);
  auto session = engine->CreateSession();
  session->Connect(o.connect);
  auto database = session->OpenDatabase(o.alias);
  auto query = database->CreateQuery();
  // Looked up first because an UPDATE that matches no row is no error in SQL: a mistyped number
  // would be reported as queued.
  query->SetSQL("SELECT Idx FROM Trigger_logs WHERE Idx = " + std::to_string(row));
  if (query->Open().IsEmpty())
    throw std::runtime_error("Trigger_logs of " + o.alias + " has no row " + std::to_string(row));
  // The same query object runs the UPDATE below, so its result set is closed before it gets new
  // SQL.
  query->Close();
  // Queued first: the listener reads the queue when the row's change wakes it.
  std::unique_ptr<wh::DeliveryHistory> history = wh::OpenHistory(o.history);
  if (!history) throw std::runtime_error("the listener of " + o.alias + " keeps no delivery history");
  // An empty URL is passed on as it is and stands for every URL of the row's key.
  history->QueueRedelivery(o.alias, row, url, NowMs());
  // If this statement throws, the queue entry is already written; running the command again
  // repeats both steps.
  query->SetSQL("UPDATE Trigger_logs SET Posted = FALSE WHERE Idx = " + std::to_string(row));
  query->ExecSQL();
  std::printf("row %lld of %s queued again for %s\n", static_cast<long long>(row), o.alias.c_str(),
              url.empty() ? "every URL of its key" : url.c_str());
  return 0;
}

// Picks the view or action from the first word. Missing and unknown words end in the same message,
// thrown like every other error of this command.
int RunHooks(const std::vector<std::string>& args) {
  const std::string what = args.empty() ? "" : args[0];
  if (what == "pending" || what == "failed" || what == "history") return List(what, args);
  if (what == "redeliver") return Redeliver(args);
  throw std::runtime_error("expected pending, failed, history or redeliver");
}

}  // namespace
}  // namespace vlqzctl

// The help repeats the words compared in RunHooks and the options read in List and Redeliver, so a
// change there has to be made here as well.
VLQZCTL_COMMAND("hooks", "list web hook deliveries (pending, failed, history) or queue a row again",
                "usage: vlqzctl hooks pending|failed|history [--key K] [--since T] [--json]\n"
                "                     [--alias A] [--data-dir DIR]\n"
                "       vlqzctl hooks redeliver ROW [--url U] [--alias A] [--data-dir DIR]\n\n"
                "Reads the web hook delivery history of the listeners configured in DIR (else\n"
                "$VLQZ_DATA_DIR, else the default data folder), or of the one watching alias A:\n"
                "  pending    rows whose last post failed and that are being retried;\n"
                "  failed     rows that failed longer than WebHooks/GiveUpAfter and were set\n"
                "             aside (redeliver brings them back);\n"
                "  history    every attempt: time, alias, row, key, URL, attempt number, status\n"
                "             (0: no answer), duration and the first 1 KiB of the answer or\n"
                "             the error.\n"
                "--key K keeps the rows of API key K, --since T those from T on (Unix seconds or\n"
                "UTC YYYY-MM-DD[THH:MM:SS]); --json prints a JSON array instead of tab-separated\n"
                "lines under a header.\n\n"
                "redeliver queues trigger row ROW (its Idx) of the listener's alias again, for\n"
                "URL U alone or every URL of its key: the listener posts it on its next pass and\n"
                "records the attempt. With several listeners, --alias names the one.\n\n"
                "Settings: Integration/ServerCount, Server<n>/TCPIPAddress, TCPIPPort,\n"
                "  PreferedServer, PreferedAlias, Database/Engine, Database/ServiceLoginPassword,\n"
                "  Database/EmbeddedFolder, Database/PgSslMode, WebHooks/HistoryDays.\n"
                "The embedded engine's history is the file webhook_history.sqlite in the data\n"
                "folder; PostgreSQL's is in the alias's database (vlqzctl pg-install).\n"
                "Environment: VLQZ_DATA_DIR (the data folder when --data-dir is not given).",
                vlqzctl::RunHooks);
