/*
 * Drives the real dialog through its buttons, keys and fields and checks widget states, grid rows
 * and the settings file afterwards. Each test gets a fresh data folder, and the forms it creates
 * read and write the settings there. Tests prepare the file before constructing a form, because
 * the form loads its tables in the constructor. Message boxes go to a recorder where a test
 * expects or rules out an error, so no modal window blocks the run. The connection tests use the
 * embedded engine, so no server is needed.
 */
#include "host/gui/trigger_form.h"

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "host/gui/alias_combo_box.h"
#include "host/gui/gui_test_support.h"
#include "host/settings/engine_settings.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/open_engine.h"

namespace vlqz::gui {
namespace {

namespace fs = std::filesystem;

// MakeServer stores this value in the settings, and the connection test expects the same value
// back in the connect parameters.
constexpr char kServicePassword[] = "{6C1F4F2E-0000-4000-8000-00000000A11A}";

// Expected enabled flags in the column order of the state table in the form's header: alias list,
// add button, test button.
struct Lamps {
  bool alias_list;
  bool add;
  bool test;
};

void ExpectState(const TTriggerForm& form, Lamps expected, const char* state) {
  // The trace adds the state's name to a failure, since several tests and steps share these three
  // checks.
  SCOPED_TRACE(state);
  EXPECT_EQ(form.ComboAlias()->isEnabled(), expected.alias_list);
  EXPECT_EQ(form.ButtonAdd()->isEnabled(), expected.add);
  EXPECT_EQ(form.ButtonTestConnection()->isEnabled(), expected.test);
}

class TriggerFormTest : public ::testing::Test {
 protected:
  // An embedded engine with two aliases and the service login's password.
  void MakeServer() {
    // The password has to be in the file before the test button is clicked, because the form reads
    // it during the click. Without it the login is refused, which the failure test relies on.
    auto s = folder_.settings();
    s.file().WriteString(settings::kDatabaseSection, settings::kServiceLoginPasswordKey, kServicePassword);
    fs::path databases = folder_.path() / settings::kDatabasesFolderName;
    fs::create_directories(databases);
    // Empty files are enough here: the engine lists a database by its file name, so these two
    // appear as "Rentals" and "Archive".
    vlqz::testing::WriteFile(databases / "Rentals.db", "");
    vlqz::testing::WriteFile(databases / "Archive.db", "");
  }

  // Declared in the fixture so that it exists before a test builds its form and is still there
  // when that form is destroyed.
  testing::DataFolder folder_;
  testing::ErrorBoxRecorder boxes_;
};

TEST_F(TriggerFormTest, OpensWithItsInitialStateAndAnEmptyGrid) {
  TTriggerForm form;
  EXPECT_EQ(form.windowTitle(), "Create Web Hook Listeners");
  EXPECT_EQ(form.EditServerIP()->text(), "127.0.0.1");
  EXPECT_EQ(form.EditServerPort()->value(), 16000);
  EXPECT_EQ(form.EditServerPort()->maximum(), 65535);
  EXPECT_EQ(form.EditServerName()->text(), "FenwoldQZ");
  EXPECT_EQ(form.ButtonTestConnection()->text(), "Test Connection");
  EXPECT_EQ(form.ComboAlias()->currentText(), "");
  EXPECT_EQ(form.ComboAlias()->toolTip(), "Drop down to select");
  EXPECT_TRUE(form.ComboAlias()->isEditable());
  EXPECT_EQ(form.ButtonAdd()->text(), "Add to Listener List");
  EXPECT_EQ(form.ButtonSave()->text(), "Save && Close");
  EXPECT_TRUE(form.ButtonSave()->isDefault());
  EXPECT_EQ(form.ButtonCancel()->text(), "Cancel");
  ExpectState(form, {false, false, true}, "opened");

  QStringList headers;
  for (int c = 0; c < form.ListenerView()->columnCount(); ++c)
    headers << form.ListenerView()->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, (QStringList{"TCP/IP Address", "TCP/IP Port", "Server Name", "Alias"}));
  EXPECT_EQ(form.ListenerView()->rowCount(), 0);
  EXPECT_EQ(form.ListenerView()->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(form.ListenerView()->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(TriggerFormTest, AFailedTestShowsTheMessageOnceAndLeavesTheTestEnabled) {
  // No service password: the embedded engine refuses the service login.
  TTriggerForm form;
  form.SetErrorBox(boxes_.box());
  // The second click shows that a failure leaves the button usable, and the running count shows
  // one message per click: 1 after the first and 2 after the second.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    form.ButtonTestConnection()->click();
    EXPECT_EQ(boxes_.messages.size(), static_cast<std::size_t>(attempt));
    ExpectState(form, {false, false, true}, "test failed");
    EXPECT_EQ(form.TestSession(), nullptr);
  }
  EXPECT_EQ(boxes_.messages.front(), "Unable to connect to your Velomar QZ server. \r\nPlease check settings.");
}

TEST_F(TriggerFormTest, ATestThatSucceedsListsTheAliasesAndClosingTheListEnablesAdd) {
  MakeServer();
  // Declared before the form because the factory, which the form keeps, holds a reference to it.
  db::ConnectParams seen;
  TTriggerForm form(nullptr, [&seen] {
    auto inner = db::OpenEngine(settings::ReadEngineOptions(settings::Settings::InDataFolder()));
    // Records what the window connects with, then connects for real.
    struct Recording : db::Engine {
      // The wrapper forwards to the real engine, so the test observes the parameters and still
      // gets a working session with real aliases.
      std::unique_ptr<db::Engine> inner;
      db::ConnectParams* seen;
      std::string_view Name() const override { return inner->Name(); }
      std::unique_ptr<db::Session> CreateSession() override {
        struct Session : db::Session {
          std::unique_ptr<db::Session> inner;
          db::ConnectParams* seen;
          void Connect(const db::ConnectParams& p) override {
            *seen = p;
            inner->Connect(p);
          }
          void Disconnect() override { inner->Disconnect(); }
          bool Active() const override { return inner->Active(); }
          std::vector<std::string> AliasNames() override { return inner->AliasNames(); }
          std::unique_ptr<db::Database> OpenDatabase(std::string_view a) override { return inner->OpenDatabase(a); }
          std::unique_ptr<db::RelayClient> CreateRelayClient() override { return inner->CreateRelayClient(); }
        };
        auto s = std::make_unique<Session>();
        s->inner = inner->CreateSession();
        s->seen = seen;
        return s;
      }
    };
    auto e = std::make_unique<Recording>();
    e->inner = std::move(inner);
    e->seen = &seen;
    return e;
  });
  form.SetErrorBox(boxes_.box());
  form.EditServerIP()->setText("10.1.2.3");
  form.EditServerPort()->setValue(16005);
  form.EditServerName()->setText("Depot");

  form.ButtonTestConnection()->click();
  EXPECT_TRUE(boxes_.messages.empty());
  ExpectState(form, {true, false, false}, "test succeeded");
  ASSERT_NE(form.TestSession(), nullptr);
  EXPECT_TRUE(form.TestSession()->Active());
  // The name sent to the engine carries the address, while the row added further down keeps plain
  // "Depot".
  EXPECT_EQ(seen.server_name, "Depot@10.1.2.3");
  EXPECT_EQ(seen.address, "10.1.2.3");
  EXPECT_EQ(seen.port, 16005);
  EXPECT_EQ(seen.user_name, "Client_Authentication");
  EXPECT_EQ(seen.password, kServicePassword);
  EXPECT_EQ(seen.timeout_ms, 9999999);
  EXPECT_EQ(seen.heartbeat_ms, 9999999);
  EXPECT_EQ(seen.lost_connection_timeout_ms, 9999999);
  ASSERT_EQ(form.ComboAlias()->count(), 2);
  // The aliases arrive sorted by name although "Rentals" was created first, so index 1 below
  // selects "Rentals".
  EXPECT_EQ(form.ComboAlias()->itemText(0), "Archive");
  EXPECT_EQ(form.ComboAlias()->itemText(1), "Rentals");

  // Opening and closing the popup triggers the form's close-up handler, which is the step that
  // enables the add button.
  form.ComboAlias()->showPopup();
  form.ComboAlias()->hidePopup();  // closed up without a choice
  ExpectState(form, {true, true, false}, "alias list closed up once");

  form.ComboAlias()->setCurrentIndex(1);
  form.ButtonAdd()->click();
  // Replaces the text without choosing an item. The second row must carry the typed text, which
  // shows that the form reads the field and not the selected index.
  form.ComboAlias()->setEditText("Typed");
  form.ButtonAdd()->click();  // no duplicate check, typed text taken as is
  auto rows = form.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tcpip_address, "10.1.2.3");
  EXPECT_EQ(rows[0].tcpip_port, 16005);
  EXPECT_EQ(rows[0].prefered_server, "Depot");
  EXPECT_EQ(rows[0].prefered_alias, "Rentals");
  EXPECT_EQ(rows[1].prefered_alias, "Typed");
}

TEST_F(TriggerFormTest, SavingFewerRowsLowersTheCountAndLeavesTheOldSectionInTheFile) {
  auto s = folder_.settings();
  s.SetServerCount(3);
  s.SetServer(1, {"10.0.0.1", 16001, "One", "AliasOne"});
  s.SetServer(2, {"10.0.0.2", 16002, "Two", "AliasTwo"});
  s.file().WriteString("Server3", "TCPIPAddress", "10.0.0.3");  // no other keys

  {
    TTriggerForm form;
    auto rows = form.Rows();
    ASSERT_EQ(rows.size(), 3u);
    // Listener 3 has just an address in the file. The form fills in the default port and server
    // name and uses the section name as the alias.
    EXPECT_EQ(rows[2].tcpip_port, 16000);
    EXPECT_EQ(rows[2].prefered_server, "FenwoldQZ");
    EXPECT_EQ(rows[2].prefered_alias, "Server3");

    form.ListenerView()->selectRow(0);
    form.ButtonDelete()->click();
    // The spy must exist before the click, since it counts just the signals sent after its
    // creation.
    QSignalSpy accepted(&form, &QDialog::accepted);
    form.ButtonSave()->click();
    EXPECT_EQ(accepted.count(), 1);
  }
  EXPECT_EQ(s.ServerCount(), 2);
  auto first = s.Server(1);
  // With the first row deleted, the former listener 2 moves into section 1 and the former listener
  // 3 into section 2.
  EXPECT_EQ(first.tcpip_address, "10.0.0.2");
  EXPECT_EQ(first.tcpip_port, 16002);
  EXPECT_EQ(first.prefered_server, "Two");
  EXPECT_EQ(first.prefered_alias, "AliasTwo");
  auto second = s.Server(2);
  EXPECT_EQ(second.tcpip_address, "10.0.0.3");
  // The defaults shown in the grid are now written out, so a value that was missing from the file
  // before has become a stored one.
  EXPECT_EQ(second.prefered_server, "FenwoldQZ");
  EXPECT_EQ(second.prefered_alias, "Server3");
  // Section 3 stays, unread.
  EXPECT_EQ(s.file().ReadString("Server3", "TCPIPAddress", ""), "10.0.0.3");

  // A new form follows the count of 2 and therefore does not pick up the section that was left
  // behind.
  TTriggerForm reopened;
  EXPECT_EQ(reopened.Rows().size(), 2u);
}

TEST_F(TriggerFormTest, CancelAndEscapeWriteNothingAndEnterSavesAnEmptyGridAsZero) {
  {
    TTriggerForm form;
    form.ButtonCancel()->click();
  }
  {
    TTriggerForm form;
    form.show();
    QSignalSpy rejected(&form, &QDialog::rejected);
    // The key goes to an input field rather than the dialog, which shows that Escape works while
    // the user is typing.
    QTest::keyClick(form.EditServerName(), Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
  }
  // The fallback text tells a missing key from a stored one. Saving an empty grid must store "0",
  // which the last check separates from never having saved.
  EXPECT_EQ(folder_.settings().file().ReadString("Integration", "ServerCount", "absent"), "absent");
  {
    TTriggerForm form;
    form.show();
    QSignalSpy accepted(&form, &QDialog::accepted);
    QTest::keyClick(form.EditServerName(), Qt::Key_Return);  // the default button
    EXPECT_EQ(accepted.count(), 1);
  }
  EXPECT_EQ(folder_.settings().file().ReadString("Integration", "ServerCount", "absent"), "0");
}

TEST_F(TriggerFormTest, TheAddressTakesIpv4OnlyAndThePortAtMost65535) {
  TTriggerForm form;
  struct Case {
    const char* typed;
    const char* shown;
  };
  const Case addresses[] = {
      {"192.168.10.254", "192.168.10.254"}, {"256.1.1.1", "25.1.1.1"}, {"host.example", ""}, {"::1", "1"},
      {"10.0.0.1.5", "10.0.0.15"},
  };
  for (const auto& c : addresses) {
    form.EditServerIP()->clear();
    QTest::keyClicks(form.EditServerIP(), c.typed);
    EXPECT_EQ(form.EditServerIP()->text().toStdString(), c.shown) << c.typed;
  }
  form.EditServerIP()->setText("1.2.3.4");
  EXPECT_TRUE(form.EditServerIP()->hasAcceptableInput());
  // Setting the text from code is not filtered like typing, so an incomplete address can stand in
  // the field and is reported as not acceptable.
  form.EditServerIP()->setText("1.2.3");
  EXPECT_FALSE(form.EditServerIP()->hasAcceptableInput());

  form.EditServerPort()->setValue(70000);
  EXPECT_EQ(form.EditServerPort()->value(), 65535);
}

TEST_F(TriggerFormTest, DeliveriesShowEachListenersPendingAndFailedRowsAndItsLatestFailure) {
  auto s = folder_.settings();
  s.SetServerCount(3);
  s.SetServer(1, settings::ServerSettings{"127.0.0.1", 16000, "FenwoldQZ", "Demo"});
  s.SetServer(2, settings::ServerSettings{"127.0.0.1", 16000, "FenwoldQZ", ""});  // idle: not shown
  s.SetServer(3, settings::ServerSettings{"127.0.0.1", 16000, "FenwoldQZ", "Second"});

  // No history yet: zeros, and no file is made.
  std::vector<ListenerDeliveries> none = ReadListenerDeliveries(s);
  // Three listeners are configured but the one without an alias is skipped, which leaves two
  // lines.
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0].summary.pending + none[0].summary.failed, 0u);
  EXPECT_FALSE(fs::exists(folder_.path() / webhooks::kHistoryFileName));

  {
    // The inner block closes this history before the form's code opens the same file.
    auto h = webhooks::OpenSqliteHistory(folder_.path() / webhooks::kHistoryFileName);
    const char* key = "{0B5E0000-0000-4000-8000-000000000008}";
    h->Record({"Demo", 1, key, "http://a", 0, 1000, 5, 500, "down"});
    h->Record({"Demo", 2, key, "http://a", 0, 2000, 5, 0, "Connection refused"});
    h->Record({"Demo", 3, key, "http://a", 0, 3000, 5, 503, "busy"});
    // Setting row 3 aside moves it from pending to failed. Rows 1 and 2 stay pending, which gives
    // the 2 and 1 expected below. Its failure at 3000 is the latest, so its text is the one shown.
    h->SetAside("Demo", 3, key, "http://a", "busy", 4000);
    // A delivery answered with 200 counts as neither pending nor failed and leaves the error text
    // empty.
    h->Record({"Second", 7, key, "http://b", 0, 1000, 5, 200, "fine"});
  }
  const std::vector<ListenerDeliveries> lines = ReadListenerDeliveries(s);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].alias, "Demo");
  EXPECT_EQ(lines[0].summary.pending, 2u);
  EXPECT_EQ(lines[0].summary.failed, 1u);
  EXPECT_EQ(lines[0].summary.last_error, "HTTP 503: busy");
  EXPECT_EQ(lines[1].alias, "Second");
  EXPECT_EQ(lines[1].summary.last_error, "");

  // The form is built after the history was written because it reads the deliveries while opening.
  TTriggerForm form;
  QTableWidget* view = form.DeliveryView();
  ASSERT_EQ(view->rowCount(), 2);
  QStringList first;
  for (int c = 0; c < view->columnCount(); ++c) first << view->item(0, c)->text();
  EXPECT_EQ(first, (QStringList{"Demo", "2", "1", "HTTP 503: busy"}));
  EXPECT_EQ(view->item(1, 0)->text(), "Second");
  EXPECT_EQ(view->item(1, 1)->text(), "0");
}

}  // namespace
}  // namespace vlqz::gui
