// vlqzctl pg-install: prepares a PostgreSQL database for the service: the
// demo schema and rows (the same definition as the embedded demo: the demo
// alias is built in a temporary folder and copied table by table through
// both engines), the server logins, change triggers and relay objects.
// Each step looks at what is there first, so running it again changes
// nothing; a step that needs rights the login lacks says which and is
// skipped.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/guid.h"
#include "host/settings/data_folder.h"
#include "host/settings/engine_settings.h"
#include "host/settings/settings.h"
#include "platform/db/demo/demo_database.h"
#include "platform/db/demo/demo_sql.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/engine.h"
#include "platform/db/postgres/pg_connection.h"
#include "platform/db/postgres/pg_install.h"
#include "platform/db/postgres/postgres_engine.h"
#include "platform/db/sql/pg_dialect.h"
#include "platform/db/sql/statements.h"
#include "tools/vlqzctl/command.h"

namespace {

namespace fs = std::filesystem;
namespace db = vlqz::db;
namespace pg = vlqz::db::postgres;
using vlqz::sql::QuotePgName;
using vlqz::sql::QuoteText;

// The parsed command line, filled once by PgInstall and then passed unchanged to the steps.
struct Install {
  pg::ConnectionTarget admin;  // the installing login, on the target database
  // Source of the service login password and the scrambler start key.
  fs::path data_folder;
  bool schema_only = false;
};

// The password from PGPASSWORD, else read from the terminal without echo.
std::string Password() {
  // A variable that is set but empty counts as given too: the empty password is returned and no
  // prompt appears.
  if (const char* env = std::getenv("PGPASSWORD")) return env;
  // The prompt goes to standard error, which keeps standard output for the report of the steps.
  std::fprintf(stderr, "Password: ");
  termios old{};
  // Fails when standard input is a pipe or a file. The password is then read as a plain line and
  // no terminal setting is touched.
  const bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    // Echo is cleared in a copy; the untouched settings in `old` are put back once the line is
    // read.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  // The Enter key was not echoed, so the line break is written here.
  std::fprintf(stderr, "\n");
  return password;
}

// Wraps a string as a bound value for Exists, so that names looked up in the catalogs stay out of
// the SQL text.
pg::PgValue Text(std::string text) { return pg::PgValue{false, std::move(text), 0, false}; }

// Tells whether the query gives at least one row. Callers select a constant 1, since the row count
// is what matters. The values fill $1, $2 and so on in order.
bool Exists(pg::PgConnection& c, const std::string& sql, std::vector<pg::PgValue> values = {}) {
  pg::Result r = c.Run(sql, values);
  return PQntuples(r.get()) > 0;
}

// The database itself, created when missing (needs CREATEDB).
void EnsureDatabase(const Install& in) {
  pg::ConnectionTarget maintenance = in.admin;
  // A connection needs a database that exists, and the target may not yet, so the check and the
  // creation run from "postgres".
  maintenance.dbname = "postgres";
  pg::PgConnection c(maintenance);
  // The comparison is case-sensitive, which fits the quoted name in CREATE DATABASE below:
  // "Demo_1" and "demo_1" are two databases.
  if (Exists(c, "SELECT 1 FROM pg_database WHERE datname = $1", {Text(in.admin.dbname)})) {
    std::printf("database: kept \"%s\"\n", in.admin.dbname.c_str());
    return;
  }
  if (!Exists(c, "SELECT 1 FROM pg_roles WHERE rolname = current_user AND (rolsuper OR rolcreatedb)")) {
    // Missing rights end the run here, while EnsureLogin merely skips its step: all later steps
    // connect to this database.
    throw std::runtime_error("database \"" + in.admin.dbname + "\" does not exist and creating it needs CREATEDB");
  }
  // PostgreSQL takes no bound parameters in this statement, so the name is quoted into the text.
  // It also refuses to run it inside a transaction block, so do not wrap this step in one.
  c.Exec("CREATE DATABASE " + QuotePgName(in.admin.dbname));
  std::printf("database: created \"%s\"\n", in.admin.dbname.c_str());
}

// A login role with `password`: created, or its password set, only when a
// login with that password does not work already.
void EnsureLogin(const Install& in, pg::PgConnection& c, const std::string& role, const std::string& password) {
  // Logs in as the role itself, to the target database, so EnsureDatabase must have run before.
  // When the login works nothing is changed, which is what makes a second run harmless to the
  // role.
  pg::ConnectionTarget probe = in.admin;
  probe.user = role;
  probe.password = password;
  try {
    pg::PgConnection works(probe);
    std::printf("login: kept \"%s\"\n", role.c_str());
    return;
  } catch (const db::DatabaseError&) {
  }
  if (!Exists(c, "SELECT 1 FROM pg_roles WHERE rolname = current_user AND (rolsuper OR rolcreaterole)")) {
    std::printf("login: skipped \"%s\" (creating a role or setting its password needs CREATEROLE)\n", role.c_str());
    return;
  }
  // Shared tail of CREATE and ALTER. Role statements take no bound parameters, so the name is
  // quoted as an identifier and the password as a text literal.
  const std::string role_and_password = " ROLE " + QuotePgName(role) + " LOGIN PASSWORD " + QuoteText(password);
  bool exists = Exists(c, "SELECT 1 FROM pg_roles WHERE rolname = $1", {Text(role)});
  if (!exists) {
    try {
      c.Exec("CREATE" + role_and_password);
    } catch (const db::DatabaseError&) {
      // Roles belong to the whole cluster: another install may have created
      // it since the check. Then its password is set like any existing one's.
      exists = Exists(c, "SELECT 1 FROM pg_roles WHERE rolname = $1", {Text(role)});
      // The role is still missing, so the creation failed for some reason other than another
      // install being faster; the original error goes on to the caller.
      if (!exists) throw;
    }
  }
  // Reached for a role that was there from the start and for one that appeared during the race
  // above. LOGIN in the shared tail also lets a role log in that could not before.
  if (exists) c.Exec("ALTER" + role_and_password);
  std::printf("login: %s \"%s\"\n", exists ? "password set for" : "created", role.c_str());
}

// What the logins may do in the database: connect, use the public schema's
// tables and sequences. Granting what is granted changes nothing.
void Grant(const Install& in, pg::PgConnection& c, const std::string& role) {
  // EnsureLogin may have skipped the role for lack of rights. A GRANT to a role that does not
  // exist would fail and end the run.
  if (!Exists(c, "SELECT 1 FROM pg_roles WHERE rolname = $1", {Text(role)})) return;
  const std::string r = QuotePgName(role);
  c.Exec("GRANT CONNECT ON DATABASE " + QuotePgName(in.admin.dbname) + " TO " + r);
  c.Exec("GRANT USAGE ON SCHEMA public TO " + r);
  // ALL TABLES means the tables that exist at this moment, and the same goes for the sequences
  // below. Grant therefore has to come after the steps that create tables.
  c.Exec("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO " + r);
  c.Exec("GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA public TO " + r);
}

// The demo alias built by the embedded demo's own code in a temporary
// folder, copied into the database through both engines: the PostgreSQL
// engine translates the demo's CREATE TABLE statements and writes every row
// with its values as parameters.
void CopyDemo(const Install& in, std::uint16_t scrambler_start_key) {
  pg::PgConnection probe(in.admin);
  // "QBE" serves as the mark of a finished copy. Schema and rows are committed in one transaction,
  // so a copy that failed halfway leaves no such table and the next run starts afresh.
  if (Exists(probe, "SELECT 1 FROM pg_class WHERE relnamespace = current_schema()::regnamespace AND relname = 'QBE'")) {
    std::printf("demo schema: kept (table \"QBE\" exists)\n");
    return;
  }
  // The new GUID in the name keeps two installs running at once out of each other's folder.
  const fs::path temp = fs::temp_directory_path() / ("vlqz-demo-" + vlqz::NewGuid());
  // Deletes the folder on return and on an exception alike. It is declared before the engine
  // objects, so it is destroyed after them, when they no longer use the files. The error code
  // overload keeps the destructor from throwing over a file that cannot be deleted.
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove{temp};
  vlqz::demo::CreateDemoDatabase(temp, scrambler_start_key);

  db::embedded::EmbeddedOptions embedded_options;
  embedded_options.folder = temp;
  // A fresh value made for this one engine and used again for the login below. It is unrelated to
  // the service password of the data folder.
  embedded_options.service_password = vlqz::NewGuid();
  auto source_engine = db::embedded::OpenEmbeddedEngine(embedded_options);
  auto source_session = source_engine->CreateSession();
  db::ConnectParams source_login;
  source_login.user_name = db::kServiceLoginName;
  source_login.password = embedded_options.service_password;
  source_session->Connect(source_login);
  auto source = source_session->OpenDatabase(vlqz::demo::kDemoAlias);

  auto target_engine = pg::OpenPostgresEngine({});
  auto target_session = target_engine->CreateSession();
  db::ConnectParams login;
  login.address = in.admin.host;
  login.port = in.admin.port;
  login.user_name = in.admin.user;
  login.password = in.admin.password;
  login.server_name = "vlqzctl pg-install";
  target_session->Connect(login);
  auto target = target_session->OpenDatabase(in.admin.dbname);

  // Runs one statement on the target through a query of its own. BEGIN, COMMIT and ROLLBACK go
  // through the same session as the inserts, so they enclose them.
  auto run = [&](const std::string& sql) {
    auto q = target->CreateQuery();
    q->SetSQL(sql);
    q->ExecSQL();
  };
  // PostgreSQL undoes CREATE TABLE on rollback too, so the schema and the rows appear together or
  // not at all.
  run("BEGIN");
  try {
    run(std::string(vlqz::demo::DemoSchemaSql()));
    std::size_t rows_copied = 0;
    const db::Schema schema = source->ReadSchema();
    // Tables come from the schema read from the source, so a table added to the demo is copied
    // without a change here.
    for (const db::TableInfo& table : schema.tables()) {
      auto read = source->CreateQuery();
      read->SetSQL("SELECT * FROM " + QuotePgName(table.name));
      vlqz::data::DataSet& rows = read->Open();
      // The schema script has already created the table; without rows there is nothing to insert.
      if (rows.IsEmpty()) continue;
      std::string columns, values;
      for (std::size_t c = 0; c < rows.FieldCount(); ++c) {
        columns += (c ? ", " : "") + QuotePgName(rows.field(c).name);
        // Three fields A, B and C give the columns "A", "B", "C" and the values :p0, :p1, :p2.
        // Numbered names avoid trouble with field names that would not do as parameter names.
        values += (c ? ", :p" : ":p") + std::to_string(c);
      }
      auto write = target->CreateQuery();
      write->SetSQL("INSERT INTO " + QuotePgName(table.name) + " (" + columns + ") VALUES (" + values + ")");
      for (rows.First(); !rows.Eof(); rows.Next()) {
        for (std::size_t c = 0; c < rows.FieldCount(); ++c) {
          // Indexing by field number works because the placeholders were written in field order
          // and each name occurs once.
          vlqz::data::Param& p = write->params()[c];
          p.set_type(rows.field(c).type);
          p.SetValue(rows.GetValue(c));
        }
        write->ExecSQL();
        ++rows_copied;
      }
    }
    run("COMMIT");
    std::printf("demo schema: created (%zu rows)\n", rows_copied);
  } catch (...) {
    // A failing rollback, for instance on a lost connection, is swallowed so that the caller gets
    // the error that stopped the copy.
    try {
      run("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// The three installers add to one report. When it lists neither created nor skipped objects,
// everything was there already and the single line "kept" is printed. This step takes the database
// as existing, which with --schema-only nothing has checked before.
void ChangeTriggersAndRelay(const Install& in) {
  pg::PgConnection c(in.admin);
  pg::InstallReport report;
  pg::InstallChangeNotification(c, report);
  pg::InstallRelayObjects(c, report);
  pg::InstallWebHookHistory(c, report);
  for (const auto& done : report.done) std::printf("change triggers and relay: created %s\n", done.c_str());
  for (const auto& skipped : report.skipped) std::printf("change triggers and relay: skipped %s\n", skipped.c_str());
  if (report.done.empty() && report.skipped.empty()) std::printf("change triggers and relay: kept\n");
}

int PgInstall(const std::vector<std::string>& args) {
  Install in;
  in.admin.host = vlqzctl::Option(args, "--host", "127.0.0.1");
  // The range 1 to 65535 makes the narrowing cast lossless; without the option the port is 5432.
  in.admin.port = static_cast<std::uint16_t>(vlqzctl::IntegerOption(args, "--port", 1, 65535).value_or(5432));
  in.admin.dbname = vlqzctl::Option(args, "--dbname");
  in.admin.user = vlqzctl::Option(args, "--user");
  if (in.admin.dbname.empty() || in.admin.user.empty()) throw std::runtime_error("--dbname and --user are needed");
  in.admin.application_name = "vlqzctl pg-install";
  in.schema_only = vlqzctl::HasFlag(args, "--schema-only");
  const std::string dir = vlqzctl::Option(args, "--data-dir");
  in.data_folder = dir.empty() ? vlqz::settings::DataFolder() : vlqz::settings::DataFolderAt(dir);
  // Read after the options have been checked, so a missing --dbname or --user is reported without
  // asking for a password first.
  in.admin.password = Password();

  // Leaves before the service password is looked up, so this mode works with a data folder that
  // has none. It creates no database and no logins, copies no demo rows and grants nothing.
  if (in.schema_only) {
    ChangeTriggersAndRelay(in);
    return 0;
  }
  auto settings = vlqz::settings::Settings::InFolder(in.data_folder);
  const std::string service_password = vlqz::settings::ServiceLoginPassword(settings);
  // Checked before the first connection, so a data folder that is not prepared leaves the server
  // unchanged.
  if (service_password.empty()) {
    throw std::runtime_error("the data folder " + in.data_folder.string() +
                             " has no service login password (Database/ServiceLoginPassword): run "
                             "vlqzctl init-demo first");
  }
  EnsureDatabase(in);
  {
    // The block closes this connection before the copy opens its own ones.
    pg::PgConnection c(in.admin);
    EnsureLogin(in, c, db::kServiceLoginName, service_password);
    EnsureLogin(in, c, vlqz::demo::kDemoServerLogin, vlqz::demo::kDemoServerPassword);
  }
  CopyDemo(in, settings.ScramblerStartKey());
  // Runs after the copy so that the demo tables exist when the triggers are installed, and so that
  // copying the rows does not set them off.
  ChangeTriggersAndRelay(in);
  pg::PgConnection c(in.admin);
  Grant(in, c, db::kServiceLoginName);
  Grant(in, c, vlqz::demo::kDemoServerLogin);
  std::printf("grants: \"%s\" and \"%s\" may use the tables of \"%s\"\n", db::kServiceLoginName,
              vlqz::demo::kDemoServerLogin, in.admin.dbname.c_str());
  return 0;
}

}  // namespace

VLQZCTL_COMMAND("pg-install", "create the demo database, logins, change triggers and relay on PostgreSQL",
                "usage: vlqzctl pg-install --dbname D --user U [--host H] [--port P]\n"
                "                          [--schema-only] [--data-dir DIR]\n\n"
                "Logs in to PostgreSQL at H:P (default 127.0.0.1:5432) as U, with the password\n"
                "of PGPASSWORD or one asked for without echo, and prepares database D:\n"
                "  - the database (needs CREATEDB when it does not exist);\n"
                "  - the logins \"Client_Authentication\", with the service login password of\n"
                "    the data folder DIR, and \"qzapi\" with the demo password (need CREATEROLE\n"
                "    or a superuser; skipped with a note otherwise);\n"
                "  - the demo tables and rows, the same as the embedded demo (kept when the\n"
                "    table \"QBE\" exists);\n"
                "  - change triggers on every table and, for a superuser, an event trigger\n"
                "    that adds them to tables created later; the message relay's tables;\n"
                "  - the web hook delivery history's tables (schema vlqz);\n"
                "  - grants for both logins on the tables.\n"
                "With --schema-only only the change triggers, relay and history objects are\n"
                "installed, into an existing application database. Running it again changes nothing.\n\n"
                "Settings: Database/ServiceLoginPassword (the role Client_Authentication's\n"
                "  password), Security/ScramblerStartKey.\n"
                "Environment: PGPASSWORD (U's password), VLQZ_DATA_DIR (the data folder when\n"
                "  --data-dir is not given).",
                PgInstall);
