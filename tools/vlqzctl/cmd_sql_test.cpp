// Runs the built vlqzctl (from $VLQZ_BIN_DIR) on a temporary data folder
// prepared by `vlqzctl init-demo`: `sql` on the demo alias, and `server-user`
// with its logins checked through the embedded engine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/test_folder.h"
#include "host/settings/engine_settings.h"
#include "host/settings/settings.h"
#include "platform/db/embedded/embedded_engine.h"
#include "tests/process.h"

namespace {

namespace fs = std::filesystem;
namespace db = vlqz::db;
using vlqz::testing::TestFolder;

// Runs vlqzctl through the shell on a demo database and compares its exit status, standard output
// and standard error. SetUp prepares a new data folder for each test, so a test may change rows or
// logins without affecting the next. Sql and ServerUser build the arguments for Vlqzctl, which
// does the running. Logins are checked from the other side: LogsIn opens the same folder with the
// engine in this process, after the command has ended.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

fs::path VlqzctlPath() { return vlqz::testing::BinDir() / "vlqzctl"; }

struct Outcome {
  // Stays at -1 when the pipe can't be opened, and is set to -1 when the child does not exit
  // normally.
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

class VlqzctlSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Outcome init = Vlqzctl("init-demo --data-dir " + Quote(data_.path().string()));
    ASSERT_EQ(init.status, 0) << init.out << init.err;
  }

  // popen gives a pipe for standard output only, so error output goes to a file. That file is read
  // after pclose, when the child has finished writing, and the next run overwrites it.
  Outcome Vlqzctl(const std::string& args) {
    const fs::path err_file = errors_ / "stderr.txt";
    const std::string command = Quote(VlqzctlPath().string()) + " " + args + " 2>" + Quote(err_file.string());
    Outcome run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = vlqz::testing::ReadFile(err_file);
    return run;
  }

  // The SQL is quoted into one shell word, so it may hold spaces and single quotes of its own.
  Outcome Sql(const std::string& sql) {
    return Vlqzctl("sql --data-dir " + Quote(data_.path().string()) + " --alias demo " + Quote(sql));
  }
  // The words are left unquoted on purpose for the shell to split: "add Operator first-pass"
  // becomes an action, a name and a password.
  Outcome ServerUser(const std::string& words) {
    return Vlqzctl("server-user " + words + " --data-dir " + Quote(data_.path().string()));
  }

  // Logs in through the embedded engine of the data folder.
  bool LogsIn(const std::string& user, const std::string& password) {
    auto settings = vlqz::settings::Settings::InFolder(data_.path());
    auto engine = db::OpenEngine(vlqz::settings::ReadEngineOptions(settings));
    auto session = engine->CreateSession();
    db::ConnectParams params;
    params.user_name = user;
    params.password = password;
    try {
      session->Connect(params);
      return session->Active();
    } catch (const db::DatabaseError& e) {
      // Only a refused login counts as an expected failure. Another database error also returns
      // false but fails the test, so a broken database can't pass for a wrong password.
      EXPECT_EQ(e.code(), db::kLoginRefused);
      return false;
    }
  }

  TestFolder data_;
  // Keeps the error file out of the data folder that the commands work on.
  TestFolder errors_;
};

TEST_F(VlqzctlSqlTest, SelectPrintsAHeaderAndOneLinePerRow) {
  Outcome run =
      Sql("SELECT Itemref, Barcode AS Code, Available FROM Item "
          "WHERE Itemref IN (123, 124) ORDER BY Itemref");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Itemref\tCode\tAvailable\n"
            "123\tVQ00123\tTrue\n"
            "124\tVQ00124\tTrue\n");
  EXPECT_EQ(run.err, "");

  Outcome none = Sql("SELECT Itemref FROM Item WHERE Itemref = -1");
  ASSERT_EQ(none.status, 0) << none.err;
  // No row matches, and the header alone is printed.
  EXPECT_EQ(none.out, "Itemref\n");
}

TEST_F(VlqzctlSqlTest, ValuesStayOnTheirLineOrComeAsJson) {
  // Stores a line feed, a tab and one backslash (doubled here for C++), the characters that would
  // break or blur tab-separated output.
  ASSERT_EQ(Sql("UPDATE Item SET Notes = 'line one' || char(10) || 'tab' || char(9) || 'back\\slash' "
                "WHERE Itemref = 1")
                .status,
            0);
  Outcome text = Sql("SELECT Itemref, Notes FROM Item WHERE Itemref = 1");
  ASSERT_EQ(text.status, 0) << text.err;
  // Each of them comes back as two visible characters: \n, \t and \\. The row therefore stays on
  // one line with a single real tab between its columns.
  EXPECT_EQ(text.out, "Itemref\tNotes\n1\tline one\\ntab\\tback\\\\slash\n");

  Outcome json = Vlqzctl("sql --json --data-dir " + Quote(data_.path().string()) +
                         " --alias demo 'SELECT Itemref, Notes FROM Item WHERE Itemref = 1'");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.front(), '[');
  EXPECT_NE(json.out.find("\"Itemref\":1"), std::string::npos) << json.out;
  // The API's form: string values pass its value escaping, then JSON's.
  EXPECT_NE(json.out.find(R"("Notes":"line one\\ntab\\tback\\\\slash")"), std::string::npos) << json.out;
  // The first line break found is also the last character.
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << json.out;  // one line

  Outcome none = Vlqzctl("sql --json --data-dir " + Quote(data_.path().string()) +
                         " --alias demo 'SELECT Itemref FROM Item WHERE Itemref = -1'");
  EXPECT_EQ(none.out, "[]\n");
}

TEST_F(VlqzctlSqlTest, WithoutADataFolderSaysWhereItLooked) {
  // A folder without a settings file; the message has to name it and both ways to choose another.
  TestFolder empty;
  Outcome run = Vlqzctl("sql --data-dir " + Quote(empty.path().string()) + " --alias demo 'SELECT 1'");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find(empty.path().string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--data-dir"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("VLQZ_DATA_DIR"), std::string::npos) << run.err;
}

TEST_F(VlqzctlSqlTest, WritesPrintRowsAffectedAndTakeEffect) {
  Outcome update = Sql("UPDATE Item SET Notes = 'checked' WHERE Itemref <= 5");
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.out, "5 rows affected\n");

  // A script: the rows of its last row-returning statement.
  Outcome script =
      Sql("UPDATE Item SET Notes = 'again' WHERE Itemref = 1;"
          "SELECT count(*) AS N FROM Item WHERE Notes = 'checked'");
  ASSERT_EQ(script.status, 0) << script.err;
  // The first command marked five items as checked, and this script changes item 1 to again before
  // it counts, so 4 remain. The result also shows that the earlier process's update was stored.
  EXPECT_EQ(script.out, "N\n4\n");
}

TEST_F(VlqzctlSqlTest, FailuresExitNonZeroWithTheDatabasesMessage) {
  struct Case {
    std::string args;
    std::string message;
  };
  const std::string dir = "--data-dir " + Quote(data_.path().string());
  const Case cases[] = {
      {"sql " + dir + " --alias demo 'SELECT Nope FROM Item'", "no such column: Nope"},
      {"sql " + dir + " --alias demo 'UPDATE NoTable SET x = 1'", "no such table: NoTable"},
      {"sql " + dir + " --alias Elsewhere 'SELECT 1'", "Database alias \"Elsewhere\" not found"},
      {"sql " + dir + " 'SELECT 1'", "--alias is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome run = Vlqzctl(c.args);
    EXPECT_NE(run.status, 0);
    // Nothing may reach standard output on a failure, not even a header line, so a caller that
    // reads rows is not misled.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST_F(VlqzctlSqlTest, ServerUsersAreAddedListedAndRemoved) {
  // Read before anything is added, so the later lists can be compared in full.
  ASSERT_EQ(ServerUser("list").out, "qzapi\n");  // the demo's login
  Outcome add = ServerUser("add Operator first-pass");
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(ServerUser("list").out, "Operator\nqzapi\n");
  EXPECT_TRUE(LogsIn("Operator", "first-pass"));
  EXPECT_FALSE(LogsIn("Operator", "wrong-pass"));

  // Adding again changes the password.
  ASSERT_EQ(ServerUser("add operator second-pass").status, 0);
  // The name was given as operator this time, yet the login of Operator changed: case does not
  // make a second user.
  EXPECT_FALSE(LogsIn("Operator", "first-pass"));
  EXPECT_TRUE(LogsIn("Operator", "second-pass"));

  Outcome remove = ServerUser("remove OPERATOR");
  ASSERT_EQ(remove.status, 0) << remove.err;
  // OPERATOR removed the same login, and the demo's own login is left in place.
  EXPECT_EQ(ServerUser("list").out, "qzapi\n");
  EXPECT_FALSE(LogsIn("Operator", "second-pass"));

  Outcome again = ServerUser("remove Operator");
  // A name that is already gone gives status 1 with a message, so a script can notice it.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("no server user \"Operator\""), std::string::npos) << again.err;
  // An unknown action matches no branch of the command and fails with its usage text.
  EXPECT_NE(ServerUser("rename x").status, 0);
}

}  // namespace
