/*
 * Runs ServiceHost against a temporary data folder with a real server on a free port and fake
 * listeners. The fakes append what happens to them to one shared event list, and the tests compare
 * that list to check order, skipping and cleanup. Each test sets the factory and loads the
 * settings before Startup.
 */
#include "host/service_host.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/error.h"
#include "base/test_folder.h"
#include "host/certificate/self_signed.h"
#include "host/settings/settings.h"
#include "platform/log/log.h"

namespace vlqz::host {
namespace {

namespace fs = std::filesystem;

// Records its creation, test delivery and destruction. The list is held by reference, so it must
// outlive the listener.
struct FakeListener : webhooks::Listener {
  FakeListener(int n, std::vector<std::string>& events) : n(n), events(events) {
    events.push_back("create " + std::to_string(n));
  }
  ~FakeListener() override { events.push_back("free " + std::to_string(n)); }
  void SendTestDelivery() override {
    events.push_back("test " + std::to_string(n));
    // The event is recorded before the throw, so a failed delivery still shows as "test 1". The
    // default of 0 matches no listener, since numbers start at 1.
    if (n == fail_test) throw Error("test delivery failed");
  }
  int n;
  int fail_test = 0;
  std::vector<std::string>& events;
};

class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the host's data folder at the test's own; it has to be set before a host loads its
    // settings.
    setenv("VLQZ_DATA_DIR", dir_.c_str(), 1);
    log::Options quiet;
    quiet.to_stderr = false;
    quiet.live = false;
    log::Configure(quiet);
    auto settings = settings::Settings::InFolder(dir_);
    settings.SetPort(0);  // any free port
    settings.SetServerCount(3);
  }

  // Each argument is the number of the server that fails at that step, 0 for none. The lambda
  // captures this, so it must not outlive the fixture.
  webhooks::ListenerFactory Factory(int failing_create, int failing_test = 0) {
    return
        [this, failing_create, failing_test](int n, const webhooks::ClientTls&) -> std::unique_ptr<webhooks::Listener> {
          // Throws before the fake exists, so a failed creation leaves neither a "create" nor a
          // "free" event.
          if (n == failing_create) throw Error("Server" + std::to_string(n) + " cannot be reached");
          auto l = std::make_unique<FakeListener>(n, events_);
          l->fail_test = failing_test;
          return l;
        };
  }

  // Declared before dir_, which is a reference into it and is bound in declaration order.
  vlqz::testing::TestFolder test_folder_;
  const fs::path& dir_ = test_folder_.path();
  std::vector<std::string> events_;
};

TEST_F(ServiceHostTest, AFailingListenerIsSkippedAndTheOthersRun) {
  std::vector<std::string> boxes;
  ServiceHost setup(CommandLine({"-interactive"}));
  setup.SetListenerFactory(Factory(2));
  setup.SetErrorBox([&](const std::string& m) { boxes.push_back(m); });
  setup.LoadSettings();
  setup.Startup();
  ASSERT_NE(setup.Listeners(), nullptr);
  EXPECT_EQ(setup.Listeners()->size(), 2u);
  // The box gets the bare exception text, once, for the one server that failed.
  EXPECT_EQ(boxes, std::vector<std::string>{"Server2 cannot be reached"});
  ASSERT_NE(setup.Server(), nullptr);
  EXPECT_TRUE(setup.Server()->Active());
  setup.Shutdown();
  // Server2 leaves no trace, and the other two are freed in reverse order of creation.
  EXPECT_EQ(events_, (std::vector<std::string>{"create 1", "create 3", "free 3", "free 1"}));
  EXPECT_EQ(setup.Listeners(), nullptr);
}

TEST_F(ServiceHostTest, ServiceModeShowsNoBoxAndTestSwitchSendsOneDeliveryEach) {
  std::vector<std::string> boxes;
  ServiceHost setup(CommandLine({"/Test"}));
  setup.SetListenerFactory(Factory(0, 1));  // the first listener's test delivery fails
  setup.SetErrorBox([&](const std::string& m) { boxes.push_back(m); });
  setup.LoadSettings();
  setup.Startup();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(setup.Listeners()->size(), 3u);  // a failed test delivery keeps its listener
  // Compared while the host is still alive, so no "free" events are in the list yet. Each test
  // delivery directly follows its own creation.
  EXPECT_EQ(events_, (std::vector<std::string>{"create 1", "test 1", "create 2", "test 2", "create 3", "test 3"}));
}

TEST_F(ServiceHostTest, ServerCountZeroCreatesNoListener) {
  // Replaces the count of 3 from SetUp; the listener list then exists but is empty, unlike the
  // null one after Shutdown.
  settings::Settings::InFolder(dir_).SetServerCount(0);
  ServiceHost setup;
  setup.SetListenerFactory(Factory(0));
  setup.LoadSettings();
  setup.Startup();
  EXPECT_TRUE(setup.Listeners()->empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(ServiceHostTest, StartupConvertsTheFirstPfxAndStopAndStartAgainRebuildsListeners) {
  certificate::CreateSelfSignedPfx(dir_ / "server.pfx", "right", {});
  settings::Settings::InFolder(dir_).SetCertificatePassword("right");
  ServiceHost setup;
  setup.SetListenerFactory(Factory(0));
  setup.LoadSettings();
  setup.Startup();
  EXPECT_TRUE(fs::exists(dir_ / "server.pem"));
  setup.Shutdown();
  setup.StopServer();
  // The stopped server object is still there to be asked.
  EXPECT_FALSE(setup.Server()->Active());
  setup.Startup();
  EXPECT_EQ(setup.Listeners()->size(), 3u);
  // One "create 1" for each Startup: the second run makes new listeners instead of reusing the old
  // ones.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "create 1"), 2);
}

TEST_F(ServiceHostTest, WrongCertificatePasswordFailsStartupBeforeAnyListener) {
  certificate::CreateSelfSignedPfx(dir_ / "server.pfx", "right", {});
  settings::Settings::InFolder(dir_).SetCertificatePassword("wrong");
  ServiceHost setup;
  setup.SetListenerFactory(Factory(0));
  setup.LoadSettings();
  try {
    setup.Startup();
    FAIL() << "Startup succeeded with a wrong password";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to verify PFX HMAC with password. Password probably incorrect.");
  }
  // The certificate is converted before the server and the listeners are made, so the factory was
  // never called.
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(fs::exists(dir_ / "server.error"));
}

}  // namespace
}  // namespace vlqz::host
