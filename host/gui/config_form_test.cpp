/*
 * Drives a real TConfigForm through its buttons and checks what reaches the settings file, the
 * embedded server and the error box. Each test works in a data folder of its own, filled by SetUp
 * before MakeForm builds the window. The form loads its settings when it is built, so a test
 * changes them before that or reloads them through APISetup. The tests call ApplicationEvents1Idle
 * themselves instead of waiting for the timer, so enabled states and the lamp change at known
 * points.
 */
#include "host/gui/config_form.h"

#include <gtest/gtest.h>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "host/certificate/self_signed.h"
#include "host/gui/authorised_users.h"
#include "host/gui/gui_test_support.h"
#include "host/gui/status_lamp.h"
#include "host/gui/trigger_form.h"
#include "platform/crash/crash_reporter.h"
#include "tests/https_client.h"
#include "tests/process.h"

namespace vlqz::gui {
namespace {

namespace fs = std::filesystem;

// The wrong-password box appears only in interactive mode, so MakeForm passes this switch unless a
// test asks otherwise.
const host::CommandLine kInteractive({"-INTERACTIVE"});

// Enabled states, in window order: EditPort, EditPassword, ButtonUsers,
// ButtonTriggers, ButtonFolder, ButtonSave, ButtonStart, ButtonStop.
using Enabled = std::vector<bool>;

// The vectors are compared by position, so this order must match the constants below.
Enabled EnabledStates(const TConfigForm& f) {
  return {f.EditPort()->isEnabled(),       f.EditPassword()->isEnabled(), f.ButtonUsers()->isEnabled(),
          f.ButtonTriggers()->isEnabled(), f.ButtonFolder()->isEnabled(), f.ButtonSave()->isEnabled(),
          f.ButtonStart()->isEnabled(),    f.ButtonStop()->isEnabled()};
}

// Also the state of a new window, before any start.
const Enabled kIdle = {true, true, true, true, true, true, true, false};
const Enabled kRunning = {false, false, false, false, false, false, false, true};
// Differs from kIdle only in the seventh entry, ButtonStart: the settings stay editable while the
// installed service runs.
const Enabled kStoppedWhileServiceRuns = {true, true, true, true, true, true, false, false};

class ConfigFormTest : public ::testing::Test {
 protected:
  // The certificate and the settings must carry the same password, or a start fails with the PFX
  // HMAC error.
  void SetUp() override {
    certificate::CreateSelfSignedPfx(folder_.path() / "demo.pfx", "demo");
    auto s = folder_.settings();
    s.SetCertificatePassword("demo");
    s.SetPort(vlqz::testing::FreePort());
  }

  // The hooks are set after the constructor has run, so they cannot affect what happens inside it.
  // They refer to members of the fixture, so the form must not outlive the test.
  std::unique_ptr<TConfigForm> MakeForm(host::CommandLine command_line = kInteractive) {
    auto form = std::make_unique<TConfigForm>(std::move(command_line));
    form->SetErrorBox(boxes_.box());
    form->SetServiceRunning([this] { return service_running_; });
    return form;
  }

  testing::DataFolder folder_;
  testing::ErrorBoxRecorder boxes_;
  // MakeForm's lambda reads this on each call, so a test can flip it at any time and the next idle
  // call sees the change.
  bool service_running_ = false;
};

TEST_F(ConfigFormTest, OpensWithItsCaptionsAndTheLoadedSettings) {
  // Replaces the free port from SetUp; no server starts here, so 10077 need not be free.
  folder_.settings().SetPort(10077);
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), "ConfigForm");
  EXPECT_EQ(form->Label1()->text(), "Listening TCP/IP Port");
  EXPECT_EQ(form->EditPort()->text(), "10077");
  EXPECT_EQ(form->Label2()->text(), "Certificate Password");
  EXPECT_EQ(form->EditPassword()->text(), "demo");
  EXPECT_EQ(form->EditPassword()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form->ButtonUsers()->text(), "Authorised Users");
  EXPECT_EQ(form->ButtonTriggers()->text(), "Web Hook Listeners");
  EXPECT_EQ(form->ButtonFolder()->text(), "Open Certificate Folder");
  EXPECT_EQ(form->ButtonSave()->text(), "Save Settings");
  EXPECT_EQ(form->ButtonStart()->text(), "Start Embedded Server");
  EXPECT_EQ(form->ButtonStop()->text(), "Stop Embedded Server");
  EXPECT_EQ(form->Label3()->text(), "Service Running");
  EXPECT_FALSE(form->ServiceLED()->IsLit());
  EXPECT_EQ(form->ServiceLED()->OffColor(), QColor(0x8b, 0, 0));
  EXPECT_EQ(EnabledStates(*form), kIdle);
  EXPECT_EQ(form->APISetup().Server(), nullptr);
}

TEST_F(ConfigFormTest, WithoutSettingsThePortIsTheDefault) {
  // This also drops the password that SetUp stored, hence the empty password edit below.
  fs::remove(folder_.path() / settings::kSettingsFileName);
  auto form = MakeForm();
  EXPECT_EQ(form->EditPort()->text(), "10055");
  EXPECT_EQ(form->EditPassword()->text(), "");
}

TEST_F(ConfigFormTest, ThePortEditTakesDigitsOnly) {
  auto form = MakeForm();
  form->EditPort()->clear();
  // Typed keys are needed here, because setText does not apply a validator. Of the nine keys the
  // letters, the hyphen and the blank are dropped, which leaves 1, 0, 0, 5, 5.
  QTest::keyClicks(form->EditPort(), "1a0-0 5x5");
  EXPECT_EQ(form->EditPort()->text(), "10055");
}

TEST_F(ConfigFormTest, TabOrderRunsTopToBottom) {
  auto form = MakeForm();
  std::vector<QWidget*> expected = {form->EditPort(),       form->EditPassword(), form->ButtonUsers(),
                                    form->ButtonTriggers(), form->ButtonFolder(), form->ButtonSave(),
                                    form->ButtonStart(),    form->ButtonStop()};
  QWidget* w = form->EditPort();
  for (std::size_t i = 1; i < expected.size(); ++i) {
    // The focus chain also holds widgets that Tab skips, such as labels, so step on until one
    // accepts Tab. The chain is circular, so the walk cannot run off its end.
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus));
    EXPECT_EQ(w, expected[i]) << "after " << i - 1;
  }
}

TEST_F(ConfigFormTest, BeforeTheFirstStartIdleOnlyTurnsTheLamp) {
  auto form = MakeForm();
  service_running_ = true;
  // No start has been attempted, so ButtonStart stays enabled although the service runs; after an
  // attempt the same call would disable it.
  form->ApplicationEvents1Idle();
  EXPECT_TRUE(form->ServiceLED()->IsLit());
  EXPECT_EQ(EnabledStates(*form), kIdle);
  service_running_ = false;
  form->ApplicationEvents1Idle();
  EXPECT_FALSE(form->ServiceLED()->IsLit());
}

TEST_F(ConfigFormTest, StartServesHttpsStopAndStartAgainOnTheNewPort) {
  auto form = MakeForm();
  const int first_port = form->EditPort()->text().toInt();

  form->ButtonStart()->click();
  // A failed start does not throw out of click(), so its message has to be looked for in the
  // recorded boxes. The streamed front() is evaluated only when the check fails, so it never
  // touches an empty list.
  ASSERT_TRUE(boxes_.messages.empty()) << boxes_.messages.front();
  ASSERT_TRUE(form->EmbeddedServerActive());
  // Needed for the next click as well as for the check: click() does nothing on a disabled button,
  // and the idle rules enable ButtonStop.
  form->ApplicationEvents1Idle();
  EXPECT_EQ(EnabledStates(*form), kRunning);
  auto reply = vlqz::testing::Https(first_port, "GET", "/");
  EXPECT_TRUE(reply.connected) << reply.error;
  // Any HTTP status will do; the point is that a reply came back over TLS.
  EXPECT_GT(reply.status, 0);

  form->ButtonStop()->click();
  EXPECT_FALSE(form->EmbeddedServerActive());
  EXPECT_EQ(form->APISetup().Listeners(), nullptr);
  form->ApplicationEvents1Idle();
  EXPECT_EQ(EnabledStates(*form), kIdle);
  EXPECT_FALSE(vlqz::testing::Https(first_port, "GET", "/").connected);

  // A different port shows that the second start takes its port from the edit and that the first
  // one stays closed.
  const int second_port = vlqz::testing::FreePort();
  form->EditPort()->setText(QString::number(second_port));
  form->ButtonStart()->click();
  ASSERT_TRUE(form->EmbeddedServerActive());
  EXPECT_EQ(folder_.settings().Port(), second_port);  // saved before the start
  auto again = vlqz::testing::Https(second_port, "GET", "/");
  EXPECT_TRUE(again.connected) << again.error;
  EXPECT_GT(again.status, 0);
  EXPECT_FALSE(vlqz::testing::Https(first_port, "GET", "/").connected);

  // While the installed service runs, a stopped embedded server cannot start.
  form->ApplicationEvents1Idle();
  form->ButtonStop()->click();
  service_running_ = true;
  form->ApplicationEvents1Idle();
  EXPECT_EQ(EnabledStates(*form), kStoppedWhileServiceRuns);
  EXPECT_TRUE(form->ServiceLED()->IsLit());
}

TEST_F(ConfigFormTest, EachStartRebuildsTheListenersFromTheCurrentSettings) {
  // The embedded engine with the service login and two (empty) aliases.
  auto s = folder_.settings();
  s.file().WriteString("Database", "ServiceLoginPassword", "{6C1F4F2E-0000-4000-8000-00000000B22B}");
  fs::create_directories(folder_.path() / "Databases");
  vlqz::testing::WriteFile(folder_.path() / "Databases" / "Rentals.db", "");
  vlqz::testing::WriteFile(folder_.path() / "Databases" / "Archive.db", "");
  // Entries are numbered from 1, so a count of 1 covers entry 1 and the later count of 2 adds
  // entry 2.
  s.SetServerCount(1);
  s.SetServer(1, {"127.0.0.1", 16000, "FenwoldQZ", "Rentals"});
  auto form = MakeForm();
  form->ButtonStart()->click();
  ASSERT_TRUE(form->EmbeddedServerActive());
  ASSERT_NE(form->APISetup().Listeners(), nullptr);
  EXPECT_EQ(form->APISetup().Listeners()->size(), 1u);
  form->ApplicationEvents1Idle();
  form->ButtonStop()->click();
  EXPECT_EQ(form->APISetup().Listeners(), nullptr);

  s.SetServerCount(2);
  s.SetServer(2, {"127.0.0.1", 16000, "FenwoldQZ", "Archive"});
  // The form's host read its settings when the window was created; this reload brings in the entry
  // that was written since.
  form->APISetup().LoadSettings();
  form->ApplicationEvents1Idle();
  form->ButtonStart()->click();
  ASSERT_NE(form->APISetup().Listeners(), nullptr);
  // Two and not three: the listener of the first start is not carried over.
  EXPECT_EQ(form->APISetup().Listeners()->size(), 2u);
  EXPECT_TRUE(boxes_.messages.empty()) << boxes_.messages.front();
}

TEST_F(ConfigFormTest, AWrongCertificatePasswordShowsThePlainMessageAndNoReport) {
  fs::path reports = folder_.path() / "Debug Logs";
  // The reporter is removed again before the checks, so a failing check cannot leave it installed
  // for later tests.
  crash::Install(crash::OptionsFor(crash::RunMode::kInteractive, reports));
  auto form = MakeForm();
  form->EditPassword()->setText("not the password");
  form->ButtonStart()->click();
  crash::Uninstall();

  // Comparing the whole list also proves that no second, general error box followed.
  EXPECT_EQ(boxes_.messages,
            std::vector<std::string>{"Failed to verify PFX HMAC with password. Password probably incorrect."});
  // A missing folder and an empty one both mean that no report was written.
  EXPECT_FALSE(fs::exists(reports) && !fs::is_empty(reports));
  EXPECT_FALSE(form->EmbeddedServerActive());
  // The failed start counts as an attempt, so idle now applies its rules and finds the server
  // inactive.
  form->ApplicationEvents1Idle();
  EXPECT_EQ(EnabledStates(*form), kIdle);  // Start may be tried again
}

TEST_F(ConfigFormTest, OtherErrorsAreReportedAndShownWithTheirMessage) {
  fs::path reports = folder_.path() / "Debug Logs";
  crash::Install(crash::OptionsFor(crash::RunMode::kInteractive, reports));
  auto form = MakeForm();
  // An empty port cannot be converted to a number, so saving raises an ordinary error.
  form->EditPort()->setText("");
  form->ButtonSave()->click();
  crash::Uninstall();

  ASSERT_EQ(boxes_.messages.size(), 1u);
  EXPECT_NE(boxes_.messages[0].find("is not a valid integer value"), std::string::npos) << boxes_.messages[0];
  EXPECT_TRUE(fs::exists(reports) && !fs::is_empty(reports));
}

TEST_F(ConfigFormTest, TheWrongPasswordBoxIsForTheInteractiveModeOnly) {
  auto form = MakeForm(host::CommandLine(std::vector<std::string>{}));
  // Starts as true, so that the false below proves the handler sets it.
  bool handled = true;
  form->MadExceptionHandler1Exception(Error("Failed to verify PFX HMAC with password. Password probably incorrect."),
                                      handled);
  EXPECT_FALSE(handled);
  EXPECT_TRUE(boxes_.messages.empty());

  auto interactive = MakeForm();
  // Without its second sentence the message counts as any other error, so part of the text is not
  // enough.
  interactive->MadExceptionHandler1Exception(Error("Failed to verify PFX HMAC with password."), handled);
  EXPECT_FALSE(handled);
  interactive->MadExceptionHandler1Exception(
      Error("Failed to verify PFX HMAC with password. Password probably incorrect."), handled);
  EXPECT_TRUE(handled);
  // Both forms share the recorder, so a count of 1 shows that the two earlier calls added no box.
  EXPECT_EQ(boxes_.messages.size(), 1u);
}

TEST_F(ConfigFormTest, SaveSettingsWritesThePortAndTheScrambledPassword) {
  auto form = MakeForm();
  form->EditPort()->setText("10099");
  form->EditPassword()->setText("new secret");
  form->ButtonSave()->click();
  auto s = folder_.settings();
  EXPECT_EQ(s.Port(), 10099);
  EXPECT_EQ(s.CertificatePassword(), "new secret");
  // The getter above returns the plain password however it is stored, so the raw file text is
  // searched.
  EXPECT_EQ(folder_.ini().find("new secret"), std::string::npos);
}

TEST_F(ConfigFormTest, TheFolderButtonOpensTheDataFolder) {
  auto form = MakeForm();
  std::vector<fs::path> opened;
  // This opener only records, so the folder found at the end was created by the click handler and
  // not by OpenFolder.
  form->SetFolderOpener([&](const fs::path& p) {
    opened.push_back(p);
    return true;
  });
  fs::remove_all(folder_.path());
  form->ButtonFolder()->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(fs::weakly_canonical(opened[0]), fs::weakly_canonical(folder_.path()));
  EXPECT_TRUE(fs::is_directory(folder_.path()));
}

TEST_F(ConfigFormTest, TheUsersAndListenersButtonsOpenTheirDialogsModally) {
  auto form = MakeForm();
  std::vector<std::string> shown;
  // Returns at once where exec() would block the test. The titles are copied as strings, so no
  // reference to a dialog outlives the call.
  form->SetDialogRunner([&](QDialog& d) {
    shown.push_back(d.windowTitle().toStdString() + (d.parentWidget() == form.get() ? " (child)" : ""));
  });
  form->ButtonUsers()->click();
  form->ButtonTriggers()->click();
  EXPECT_EQ(shown, (std::vector<std::string>{"Authorised Users (child)", "Create Web Hook Listeners (child)"}));
}

}  // namespace
}  // namespace vlqz::gui
