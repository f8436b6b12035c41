/*
 * Runs TAPISetup against a temporary data folder with fake listeners that record their creation,
 * test delivery and release in one event list. The tests compare that list to prove order and
 * count, and use the error box callback to see what an interactive user would be shown. Each test
 * calls LoadSettings before Startup, after any change to the settings file.
 */
#include "host/api_setup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/certificate/self_signed.h"
#include "host/settings/settings.h"
#include "platform/error.h"
#include "platform/log/log.h"

namespace vlqz::host {
namespace {

namespace fs = std::filesystem;

// Records each step of its life under its server number. The event list is held by reference and
// must outlive the listener.
struct FakeListener : WebHookListener {
  FakeListener(int n, std::vector<std::string>& events) : n(n), events(events) {
    events.push_back("create " + std::to_string(n));
  }
  ~FakeListener() override { events.push_back("free " + std::to_string(n)); }
  void SendTestDelivery() override {
    events.push_back("test " + std::to_string(n));
    // The event is recorded before the throw, so a failed delivery still shows up in the list.
    if (n == fail_test) throw Error("test delivery failed");
  }
  int n;
  // Server numbers start at 1, so 0 matches no listener and no delivery fails.
  int fail_test = 0;
  std::vector<std::string>& events;
};

class APISetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/vlqz-apisetup-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // Points the data folder lookup at the temporary folder; TAPISetup takes no path itself.
    setenv("VLQZ_DATA_DIR", dir_.c_str(), 1);
    log::Options quiet;
    quiet.to_stderr = false;
    quiet.live = false;
    log::Configure(quiet);
    auto settings = settings::Settings::InFolder(dir_);
    settings.SetPort(0);  // any free port
    settings.SetServerCount(3);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Makes a factory in which the given server numbers fail at creation or at the test delivery; 0
  // means none.
  WebHookListenerFactory Factory(int failing_create, int failing_test = 0) {
    return [this, failing_create, failing_test](int n, const ClientTls&) -> std::unique_ptr<WebHookListener> {
      // Thrown before the fake exists, so a failed creation leaves no event.
      if (n == failing_create) throw Error("Server" + std::to_string(n) + " cannot be reached");
      auto l = std::make_unique<FakeListener>(n, events_);
      l->fail_test = failing_test;
      return l;
    };
  }

  fs::path dir_;
  // A member of the fixture, so it is still there when a setup local to the test body frees its
  // listeners.
  std::vector<std::string> events_;
};

TEST_F(APISetupTest, AFailingListenerIsSkippedAndTheOthersRun) {
  std::vector<std::string> boxes;
  TAPISetup setup(CommandLine({"-interactive"}));
  setup.SetListenerFactory(Factory(2));
  setup.SetErrorBox([&](const std::string& m) { boxes.push_back(m); });
  setup.LoadSettings();
  setup.Startup();
  ASSERT_NE(setup.WebHookList(), nullptr);
  EXPECT_EQ(setup.WebHookList()->size(), 2u);
  EXPECT_EQ(boxes, std::vector<std::string>{"Server2 cannot be reached"});
  ASSERT_NE(setup.WebBrokerBridge(), nullptr);
  EXPECT_TRUE(setup.WebBrokerBridge()->Active());
  setup.Shutdown();
  // Server 2 left no trace, and the release order is the reverse of the creation order.
  EXPECT_EQ(events_, (std::vector<std::string>{"create 1", "create 3", "free 3", "free 1"}));
  EXPECT_EQ(setup.WebHookList(), nullptr);
}

TEST_F(APISetupTest, ServiceModeShowsNoBoxAndTestSwitchSendsOneDeliveryEach) {
  std::vector<std::string> boxes;
  // Switches are matched without regard to case and with a slash as well as a dash: "/Test" here,
  // "-interactive" above.
  TAPISetup setup(CommandLine({"/Test"}));
  setup.SetListenerFactory(Factory(0, 1));  // the first listener's test delivery fails
  setup.SetErrorBox([&](const std::string& m) { boxes.push_back(m); });
  setup.LoadSettings();
  setup.Startup();
  // A delivery did fail, but without the interactive switch the error goes to the log only.
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(setup.WebHookList()->size(), 3u);  // a failed test delivery keeps its listener
  EXPECT_EQ(events_, (std::vector<std::string>{"create 1", "test 1", "create 2", "test 2", "create 3", "test 3"}));
}

TEST_F(APISetupTest, ServerCountZeroCreatesNoListener) {
  settings::Settings::InFolder(dir_).SetServerCount(0);
  TAPISetup setup;
  setup.SetListenerFactory(Factory(0));
  setup.LoadSettings();
  setup.Startup();
  // The list itself exists after Startup even when it is empty; it is null only after Shutdown.
  EXPECT_TRUE(setup.WebHookList()->empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(APISetupTest, StartupConvertsTheFirstPfxAndStopAndStartAgainRebuildsListeners) {
  certificate::CreateSelfSignedPfx(dir_ / "server.pfx", "right", {});
  settings::Settings::InFolder(dir_).SetCertificatePassword("right");
  TAPISetup setup;
  setup.SetListenerFactory(Factory(0));
  setup.LoadSettings();
  setup.Startup();
  EXPECT_TRUE(fs::exists(dir_ / "server.pem"));
  setup.Shutdown();
  setup.StopServer();
  // The stopped server object remains until the next Startup replaces it.
  EXPECT_FALSE(setup.WebBrokerBridge()->Active());
  setup.Startup();
  EXPECT_EQ(setup.WebHookList()->size(), 3u);
  // Once for each Startup, which shows that the listeners were created anew rather than kept.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "create 1"), 2);
}

TEST_F(APISetupTest, WrongCertificatePasswordFailsStartupBeforeAnyListener) {
  certificate::CreateSelfSignedPfx(dir_ / "server.pfx", "right", {});
  settings::Settings::InFolder(dir_).SetCertificatePassword("wrong");
  TAPISetup setup;
  setup.SetListenerFactory(Factory(0));
  setup.LoadSettings();
  try {
    setup.Startup();
    FAIL() << "Startup succeeded with a wrong password";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to verify PFX HMAC with password. Password probably incorrect.");
  }
  EXPECT_TRUE(events_.empty());
  // The converter leaves its error text next to the PFX file, with the same base name.
  EXPECT_TRUE(fs::exists(dir_ / "server.error"));
}

}  // namespace
}  // namespace vlqz::host
