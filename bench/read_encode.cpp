// Reading and encoding 100,000 rows: the embedded engine opens a query on a
// temporary alias and the row array is encoded from the dataset, against the
// sqlite3 command-line tool writing the same rows with -json from the same
// file. Also times a session's connect + login for a repeated server login
// (the slow password hash is paid once, then remembered).
//
//   read_encode [ROUNDS]       (bench/read-encode runs it)
//
// Each side runs ROUNDS times (default 3), alternating, and its best run
// counts. Goals: ours at least 1.5 x faster than sqlite3 -json; a repeated
// login under 1 ms. Prints "goal met"/"goal missed"; exits non-zero only when
// the benchmark itself could not run.
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "json/dataset_converter.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/embedded/server_users.h"
#include "platform/log/log.h"

namespace {

namespace fs = std::filesystem;
namespace db = vlqz::db;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100'000;
constexpr double kGoalRatio = 1.5;
constexpr double kGoalLoginMs = 1.0;
constexpr char kServicePassword[] = "{0B5E0000-0000-4000-8000-0000000000B0}";
constexpr char kQuery[] =
    "SELECT BookingID, CustomerID, Code, Description, Depot, Qty, Rate, Starts, Returned, Notes "
    "FROM Bookings ORDER BY BookingID";

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Exec(sqlite3* handle, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(handle, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// "Bench.db": the column mix of a booking list (keys, codes, short texts with
// some characters to escape, a small integer, a rate, a date-time, a flag and
// a memo that is mostly null), in the engine's storage formats.
void CreateAlias(const fs::path& file) {
  sqlite3* handle = nullptr;
  if (sqlite3_open(file.c_str(), &handle) != SQLITE_OK) throw std::runtime_error("cannot create " + file.string());
  struct Closer {
    sqlite3* h;
    ~Closer() { sqlite3_close(h); }
  } closer{handle};
  Exec(handle,
       "PRAGMA journal_mode = WAL;"
       "CREATE TABLE Bookings (BookingID INTEGER PRIMARY KEY, CustomerID BIGINT,"
       " Code VARCHAR(12), Description VARCHAR(60), Depot VARCHAR(20), Qty SMALLINT,"
       " Rate FLOAT, Starts DATETIME, Returned BOOLEAN, Notes MEMO);"
       "BEGIN;"
       "WITH RECURSIVE n(r) AS (SELECT 0 UNION ALL SELECT r + 1 FROM n WHERE r < 99999)"
       " INSERT INTO Bookings SELECT 100000 + r, 5000000000 + r % 977,"
       "  printf('BK-%06d', r),"
       "  CASE r % 6 WHEN 0 THEN 'Scaffold tower 6m' WHEN 1 THEN 'Generator 5kVA / diesel'"
       "   WHEN 2 THEN 'Mini digger \"1.5t\"' WHEN 3 THEN 'Caf' || char(233) || ' chairs (set)'"
       "   WHEN 4 THEN 'Pressure washer' ELSE 'Floor sander' END,"
       "  CASE r % 4 WHEN 0 THEN 'North' WHEN 1 THEN 'South/East' WHEN 2 THEN 'Harbour'"
       "   ELSE 'Airport' END,"
       "  1 + r % 12, 12.5 + (r % 1000) * 0.37,"
       "  datetime('2024-01-01', '+' || (r % 366) || ' days', '+' || (r % 86400) || ' seconds'),"
       "  r % 3 = 0,"
       "  CASE WHEN r % 5 = 0 THEN 'Deliver before 9am' || char(13, 10) || 'call site first' END"
       " FROM n;"
       "COMMIT;");
}

std::unique_ptr<db::Session> Login(db::Engine& engine, const std::string& user, const std::string& password) {
  auto session = engine.CreateSession();
  db::ConnectParams params;
  params.user_name = user;
  params.password = password;
  session->Connect(params);
  return session;
}

// Ours: connect, open the alias, open the query (every row materialised with
// its field types) and encode the row array. Returns the JSON size; adds the
// time spent up to the materialised rows to `read_ms`.
std::size_t ReadAndEncode(db::Engine& engine, double& read_ms) {
  const auto start = Clock::now();
  auto session = Login(engine, db::kServiceLoginName, kServicePassword);
  auto database = session->OpenDatabase("Bench");
  auto query = database->CreateQuery();
  query->SetSQL(kQuery);
  vlqz::data::DataSet& rows = query->Open();
  if (rows.RecordCount() != kRows) throw std::runtime_error("wrong row count");
  read_ms = MsSince(start);
  auto json = vlqz::json::DataSetJson(rows).AsJSONArray();
  if (!json) throw std::runtime_error("no JSON");
  return json->size();
}

// The sqlite3 tool writing the same rows as JSON; its output goes to a file
// so both sides end with the whole text written.
void Sqlite3Json(const fs::path& file, const fs::path& out) {
  const std::string command = "sqlite3 -json '" + file.string() + "' \"" + kQuery + "\" > '" + out.string() + "'";
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("sqlite3 -json failed: " + command);
}

int Run(int rounds) {
  char pattern[] = "/tmp/vlqz-read-encode-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  const fs::path folder(pattern);
  struct Remover {
    fs::path p;
    ~Remover() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remover{folder};
  const fs::path file = folder / "Bench.db";
  CreateAlias(file);

  auto engine = db::embedded::OpenEmbeddedEngine(db::embedded::EmbeddedOptions{folder, kServicePassword});
  double ours = 1e300, theirs = 1e300, read = 0, best_read = 0;
  std::size_t json_bytes = 0;
  ReadAndEncode(*engine, read);  // warms the file cache for both sides
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    json_bytes = ReadAndEncode(*engine, read);
    const double total = MsSince(start);
    if (total < ours) {
      ours = total;
      best_read = read;
    }
    start = Clock::now();
    Sqlite3Json(file, folder / "sqlite3.json");
    theirs = std::min(theirs, MsSince(start));
  }
  const double ratio = theirs / ours;
  std::printf("rows                         %d\n", kRows);
  std::printf("row array (ours)             %.1f ms (read %.1f, encode %.1f), %.1f MB of JSON\n", ours, best_read,
              ours - best_read, json_bytes / 1e6);
  std::printf("sqlite3 -json                %.1f ms, %.1f MB of JSON\n", theirs,
              static_cast<double>(fs::file_size(folder / "sqlite3.json")) / 1e6);
  std::printf("ratio (sqlite3 / ours)       %.2f x   goal >= %.1f x: %s\n", ratio, kGoalRatio,
              ratio >= kGoalRatio ? "goal met" : "goal missed");

  // Repeated server login: the first one pays for the password hash.
  db::embedded::AddServerUser(folder, "bench", "bench-password");
  auto start = Clock::now();
  Login(*engine, "bench", "bench-password");
  const double first = MsSince(start);
  constexpr int kLogins = 2000;
  start = Clock::now();
  for (int i = 0; i < kLogins; ++i) Login(*engine, "bench", "bench-password");
  const double repeated = MsSince(start) / kLogins;
  std::printf("first server login           %.1f ms\n", first);
  std::printf("repeated connect + login     %.3f ms (mean of %d)   goal < %.0f ms: %s\n", repeated, kLogins,
              kGoalLoginMs, repeated < kGoalLoginMs ? "goal met" : "goal missed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vlqz::log::Options quiet;
  quiet.to_stderr = false;
  quiet.live = false;
  vlqz::log::Configure(quiet);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  try {
    return Run(rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_encode: %s\n", e.what());
    return 1;
  }
}
