// vlqzctl sql: runs stored-dialect SQL on an alias through the configured
// database engine, with the service login, and prints the rows (a header line
// of field names, then one tab-separated line per row, or with --json the
// API's row array) or the rows affected.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/settings/data_folder.h"
#include "host/settings/engine_settings.h"
#include "host/settings/settings.h"
#include "json/dataset_converter.h"
#include "platform/db/open_engine.h"
#include "platform/db/sql/statements.h"
#include "tools/vlqzctl/command.h"

namespace {

namespace db = vlqz::db;

// Runs one SQL text, which may hold several statements, on an alias and prints either rows or a
// count. The arguments and the data folder are checked before the engine is opened, so a mistake
// there is reported without a login. The settings then supply both the engine options and the
// service password, and the session has to be connected before the alias is opened. Whether a
// statement returns rows is decided from the SQL text before it runs, as that selects between Open
// and ExecSQL.
int RunSql(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--alias" || args[i] == "--data-dir") {
      // Skips the option's value as well, which would otherwise count as a second SQL argument.
      ++i;
      continue;
    }
    if (args[i] == "--json") continue;
    words.push_back(args[i]);
  }
  const bool as_json = vlqzctl::HasFlag(args, "--json");
  const std::string alias = vlqzctl::Option(args, "--alias");
  if (alias.empty()) throw std::runtime_error("--alias is required");
  // The shell has to pass the SQL as one word: unquoted, SELECT 1 arrives as two and is refused.
  if (words.size() != 1) throw std::runtime_error("expected exactly one SQL argument");
  const std::string dir = vlqzctl::Option(args, "--data-dir");
  auto folder = dir.empty() ? vlqz::settings::DataFolder() : vlqz::settings::DataFolderAt(dir);
  // Checked before the settings are read, so that a wrong folder gets a message about the folder
  // and not a later failure to log in or find the alias.
  if (!std::filesystem::exists(folder / vlqz::settings::kSettingsFileName))
    throw std::runtime_error("no data folder at " + folder.string() + " (it has no " +
                             vlqz::settings::kSettingsFileName +
                             "): name one with --data-dir DIR or VLQZ_DATA_DIR, or prepare one with vlqzctl init-demo");
  auto settings = vlqz::settings::Settings::InFolder(folder);

  auto engine = db::OpenEngine(vlqz::settings::ReadEngineOptions(settings));
  auto session = engine->CreateSession();
  db::ConnectParams login;
  login.user_name = db::kServiceLoginName;
  login.password = vlqz::settings::ServiceLoginPassword(settings);
  session->Connect(login);
  auto database = session->OpenDatabase(alias);
  auto query = database->CreateQuery();
  query->SetSQL(words[0]);

  bool returns_rows = false;
  // One statement that returns rows is enough to take the Open path for the whole text: an UPDATE
  // followed by a SELECT prints rows, not a count.
  for (auto statement : vlqz::sql::SplitStatements(words[0])) returns_rows |= vlqz::sql::ReturnsRows(statement);
  if (!returns_rows) {
    query->ExecSQL();
    std::printf("%lld rows affected\n", static_cast<long long>(query->RowsAffected()));
    return 0;
  }
  auto& rows = query->Open();
  if (as_json) {
    // When the converter gives no array, an empty one is printed, so the output is still JSON.
    std::printf("%s\n", vlqz::json::DataSetJson(rows).AsJSONArray().value_or("[]").c_str());
    return 0;
  }
  // The header is written before any row is looked at, so a query without matches still prints its
  // field names. OneLine is applied to names as well as values, because a raw tab or line break in
  // either would shift the columns.
  for (std::size_t c = 0; c < rows.FieldCount(); ++c)
    std::printf("%s%s", c ? "\t" : "", vlqzctl::OneLine(rows.field(c).name).c_str());
  std::printf("\n");
  for (rows.First(); !rows.Eof(); rows.Next()) {
    for (std::size_t c = 0; c < rows.FieldCount(); ++c)
      std::printf("%s%s", c ? "\t" : "", vlqzctl::OneLine(rows.AsString(c)).c_str());
    std::printf("\n");
  }
  return 0;
}

}  // namespace

VLQZCTL_COMMAND("sql", "run SQL on a database alias and print the rows",
                "usage: vlqzctl sql --alias ALIAS [--data-dir DIR] [--json] \"SQL\"\n\n"
                "Runs SQL (several statements separated by \";\" allowed) on ALIAS with the\n"
                "service login of the settings in DIR (else $VLQZ_DATA_DIR, else the default\n"
                "data folder). Prints the rows of the last statement that returns rows,\n"
                "tab-separated under a header line (a value's backslash, tab and line breaks\n"
                "written as \\\\, \\t, \\n, \\r), or with --json as the API's row array; else the\n"
                "number of rows affected.\n\n"
                "Settings: Database/Engine, Database/ServiceLoginPassword,\n"
                "  Database/EmbeddedFolder, Database/PgSslMode.\n"
                "Environment: VLQZ_DATA_DIR (the data folder when --data-dir is not given).",
                RunSql);
