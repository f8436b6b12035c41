// Runs the built service against a fresh demo data folder and talks to it
// over HTTPS, as a client would.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/test_folder.h"
#include "host/settings/settings.h"
#include "tests/demo_service.h"
#include "tests/https_client.h"
#include "tests/process.h"

namespace vlqz::testing {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(demo_.Init()); }

  std::unique_ptr<Process> Start(std::vector<std::string> args = {}) { return demo_.Launch(args); }

  ::testing::AssertionResult Serving(Process& p) { return demo_.Serving(p); }

  void SetCertificatePassword(const std::string& plain) {
    settings::Settings::InFolder(demo_.path()).SetCertificatePassword(plain);
  }

  DemoService demo_;
};

TEST_F(ServiceTest, ServesTheRouteTableOverHttpsAndStopsOnSigterm) {
  auto p = Start();
  ASSERT_TRUE(Serving(*p)) << p->Stderr();

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body_part;
  } cases[] = {
      {"GET", "/", 200, "<html><head><title>Velomar QZ Integration server</title></head><body>Connected Time "},
      {"GET", "/no/such/path", 200, "Connected Time "},
      {"POST", "/api_v1/TestConnection", 200, "Connected Time "},
      {"PUT", "/api_v2/companies", 500, "No item found with name \"companies\""},
      {"GET", "/API_V2/Companies", 500, "'' is not a valid integer value"},  // reaches the pipeline; no login headers
      {"GET", "/api_v1/GetQBEresults?qbe_id=1", 500, "'' is not a valid integer value"},
      {"POST", "/api_v1/422", 422, "\"error_message\": \"An error message\"}]"},
  };
  for (const auto& c : cases) {
    auto r = Https(demo_.port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.error;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.target << ": " << r.body;
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << c.target;
  }
  auto page = Https(demo_.port(), "GET", "/");
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");

  EXPECT_TRUE(fs::exists(demo_.path() / "demo.pem"));
  EXPECT_FALSE(fs::exists(demo_.path() / "demo.error"));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0) << p->Stderr();
}

TEST_F(ServiceTest, WrongCertificatePasswordFailsStartupThenARightOneRecovers) {
  SetCertificatePassword("not-the-password");
  auto bad = Start();
  int status = bad->Wait();
  EXPECT_NE(status, 0);
  EXPECT_NE(bad->Stderr().find("Failed to verify PFX HMAC with password. Password probably incorrect."),
            std::string::npos)
      << bad->Stderr();
  ASSERT_TRUE(fs::exists(demo_.path() / "demo.error"));
  EXPECT_NE(Slurp(demo_.path() / "demo.error").find("Failed to verify PFX HMAC with password"), std::string::npos);
  EXPECT_FALSE(fs::exists(demo_.path() / "demo.pem"));

  SetCertificatePassword("demo");
  auto good = Start();
  ASSERT_TRUE(Serving(*good)) << good->Stderr();
  EXPECT_FALSE(fs::exists(demo_.path() / "demo.error"));
  EXPECT_TRUE(fs::exists(demo_.path() / "demo.pem"));
  good->Signal(SIGTERM);
  EXPECT_EQ(good->Wait(), 0);
}

TEST_F(ServiceTest, PortInUseFailsStartupWithAClearMessage) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(demo_.port());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(fd, 1);
  auto p = Start();
  EXPECT_NE(p->Wait(), 0);
  EXPECT_NE(p->Stderr().find(std::to_string(demo_.port())), std::string::npos) << p->Stderr();
  EXPECT_NE(p->Stderr().find("in use"), std::string::npos) << p->Stderr();
  ::close(fd);
}

TEST_F(ServiceTest, InstallAndUninstallWriteAndRemoveTheUnit) {
  TestFolder units;
  auto env = demo_.env();
  env["VLQZ_SYSTEMD_DIR"] = units.path().string();
  fs::path unit = units.path() / "Fenwold_API_Service.service";
  std::string out, err;

  // The unit starts an installed program: a copy outside the build tree
  // stands for one.
  TestFolder prefix;
  fs::create_directories(prefix / "bin");
  const fs::path installed = prefix / "bin/vlqz-api";
  fs::copy_file(BinDir() / "vlqz-api", installed);

  ASSERT_EQ(RunProgram(installed.string(), {"-install"}, env, &out, &err), 0) << err;
  ASSERT_TRUE(fs::exists(unit));
  std::string text = Slurp(unit);
  std::string data = env["VLQZ_DATA_DIR"];
  if (!data.ends_with('/')) data += '/';
  EXPECT_NE(text.find("Description=Fenwold Systems Velomar QZ Integration Engine\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Velomar QZ Integration Engine."), std::string::npos);
  EXPECT_NE(text.find("ExecStart=\"" + installed.string() + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Environment=\"VLQZ_DATA_DIR=" + data + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ReadWritePaths=\"" + data + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("User=vlqz\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(text.find("WantedBy=multi-user.target"), std::string::npos);
  EXPECT_NE(out.find("installed"), std::string::npos);

  ASSERT_EQ(RunProgram(installed.string(), {"/UNINSTALL", "/Silent"}, env, &out, &err), 0) << err;
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_EQ(out, "");
}

TEST_F(ServiceTest, InstallFromTheBuildTreeNeedsAnInstalledProgram) {
  TestFolder units;
  auto env = demo_.env();
  env["VLQZ_SYSTEMD_DIR"] = units.path().string();
  std::string out, err;
  const int status = RunProgram("vlqz-api", {"-install"}, env, &out, &err);
  const fs::path unit = units.path() / "Fenwold_API_Service.service";
  // Either `make install` ran on this machine and the unit names that copy,
  // or the build tree's program is refused; never the build tree itself.
  if (status == 0) {
    EXPECT_EQ(Slurp(unit).find("ExecStart=\"" + (BinDir() / "vlqz-api").string()), std::string::npos);
  } else {
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("make install"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(unit));
  }
}

// A plain HTTP GET to the diagnostics port; the status line and the body.
std::pair<std::string, std::string> DiagnosticsGet(unsigned short port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {"(no connection)", ""};
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::write(fd, request.data(), request.size());
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t head_end = reply.find("\r\n\r\n");
  return {reply.substr(0, reply.find("\r\n")), head_end == std::string::npos ? "" : reply.substr(head_end + 4)};
}

// The value of the sample `key` ("name{labels}") in an exposition; 0 when
// absent.
double Sample(const std::string& text, const std::string& key) {
  const std::size_t at = ("\n" + text).find("\n" + key + " ");
  return at == std::string::npos ? 0 : std::stod(text.substr(at + key.size() + 1));
}

TEST_F(ServiceTest, DiagnosticsPortCountsRequestsAndReportsHealth) {
  const unsigned short metrics_port = FreePort();
  settings::Settings::InFolder(demo_.path()).file().WriteInteger("Diagnostics", "MetricsPort", metrics_port);
  auto p = Start();
  ASSERT_TRUE(Serving(*p)) << p->Stderr();

  const std::string before = DiagnosticsGet(metrics_port, "/metrics").second;
  auto health = DiagnosticsGet(metrics_port, "/healthz");
  EXPECT_EQ(health.first, "HTTP/1.1 200 OK") << health.second;
  EXPECT_EQ(health.second, "ok\n");

  const std::vector<std::pair<std::string, std::string>> demo_login = {
      {"alias", "Demo"},          {"target", "alias"}, {"username", "demo"}, {"password", "demo-password"},
      {"ipaddress", "127.0.0.1"}, {"port", "0"}};
  auto wrong = demo_login;
  wrong[3].second = "wrong";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Https(demo_.port(), "GET", "/api_v1/TestConnection", demo_login).status, 200);
  EXPECT_EQ(Https(demo_.port(), "GET", "/api_v1/TestConnection", wrong).status, 401);
  // Paths no route knows count under the default page, never as themselves.
  EXPECT_EQ(Https(demo_.port(), "GET", "/no/such/path", {}).status, 200);

  const std::string text = DiagnosticsGet(metrics_port, "/metrics").second;
  const auto delta = [&](const std::string& key) { return Sample(text, key) - Sample(before, key); };
  EXPECT_EQ(delta(R"(vlqz_http_requests_total{route="TestConnection",status="200"})"), 3) << text;
  EXPECT_EQ(delta(R"(vlqz_http_requests_total{route="TestConnection",status="401"})"), 1) << text;
  EXPECT_EQ(delta(R"(vlqz_http_requests_total{route="DefaultHandler",status="200"})"), 1) << text;
  EXPECT_EQ(delta(R"(vlqz_logins_total{result="ok"})"), 3) << text;
  EXPECT_EQ(delta(R"(vlqz_logins_total{result="failed"})"), 1) << text;
  EXPECT_EQ(text.find("no/such/path"), std::string::npos);
  EXPECT_NE(text.find("vlqz_certificate_expiry_timestamp_seconds "), std::string::npos) << text;
  EXPECT_NE(text.find("vlqz_http_open_connections "), std::string::npos) << text;
  // Never on the API port: there the path is the default page.
  EXPECT_EQ(Https(demo_.port(), "GET", "/metrics", {}).body.find("vlqz_http_requests_total"), std::string::npos);
}

TEST_F(ServiceTest, LiveLogViewerSeesTheRequestWithSecretsMasked) {
  unsigned short viewer_port = FreePort();
  Process viewer("vlqzctl", {"logview", "--port", std::to_string(viewer_port)});
  ASSERT_TRUE(WaitForPort(viewer_port)) << viewer.Stderr();
  demo_.env()["VLQZ_LOG_VIEWER_PORT"] = std::to_string(viewer_port);
  // The header echo's entries are steps of a request: debug.
  settings::Settings::InFolder(demo_.path()).file().WriteString("Diagnostics", "LogLevel", "debug");
  auto p = Start();
  ASSERT_TRUE(Serving(*p)) << p->Stderr();

  const std::string secret = "pa55-Secret-Value";
  const std::string key = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  bool seen = false;
  // The live sink connects within about a second; repeat the request until
  // its entries arrive.
  for (int i = 0; i < 100 && !seen; ++i) {
    auto r = Https(demo_.port(), "GET", "/api_v1/GetHeaders?probe=" + std::to_string(i),
                   {{"username", "demo"}, {"password", secret}, {"apikey", key}});
    ASSERT_EQ(r.status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = viewer.Stdout().find("Header Test String List") != std::string::npos;
  }
  ASSERT_TRUE(seen) << viewer.Stdout();
  std::string live = viewer.Stdout();
  EXPECT_NE(live.find("Header Info: username=demo"), std::string::npos) << live;
  EXPECT_NE(live.find("Header Info: password=***"), std::string::npos) << live;
  EXPECT_NE(live.find("Header Info: apikey=***"), std::string::npos) << live;
  EXPECT_NE(live.find("creating web module"), std::string::npos);

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
  // No log anywhere holds the secret values.
  std::string all = live + p->Stderr();
  for (const auto& entry : fs::recursive_directory_iterator(demo_.path() / "Logs"))
    if (entry.is_regular_file()) all += Slurp(entry.path());
  EXPECT_NE(all.find("Header Info"), std::string::npos);
  EXPECT_EQ(all.find(secret), std::string::npos);
  EXPECT_EQ(all.find(key), std::string::npos);
}

TEST_F(ServiceTest, HelpPrintsUsageInsteadOfStartingTheService) {
  for (const char* arg : {"--help", "/?"}) {
    std::string out, err;
    EXPECT_EQ(RunProgram("vlqz-api", {arg}, demo_.env(), &out, &err), 0) << arg;
    EXPECT_EQ(out.rfind("usage: vlqz-api", 0), 0u) << out;
  }
}

TEST_F(ServiceTest, UnknownArgumentPrintsUsageAndExits2WithoutServing) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-bogus"}, {"/nonsense"}, {"-TEST", "--frobnicate"}, {"stray"}}) {
    std::string out, err;
    EXPECT_EQ(RunProgram("vlqz-api", args, demo_.env(), &out, &err), 2) << args.back();
    EXPECT_NE(err.find("unknown argument \"" + args.back() + "\""), std::string::npos) << err;
    EXPECT_NE(err.find("usage: vlqz-api"), std::string::npos) << err;
  }
  // Nothing listens on the port: the service never started.
  EXPECT_FALSE(Https(demo_.port(), "GET", "/").connected);
}

TEST_F(ServiceTest, InteractiveWithoutADisplaySaysWhyInsteadOfAborting) {
  auto env = demo_.env();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  env["QT_QPA_PLATFORM"] = "";
  std::string out, err;
  EXPECT_EQ(RunProgram("vlqz-api", {"/interactive"}, env, &out, &err), 2);
  // A build with the window asks for a display; one without says so.
  EXPECT_TRUE(err.find("needs a display") != std::string::npos ||
              err.find("configuration window is not part of this build") != std::string::npos)
      << err;
}

// Failed logins are limited per client address and per user: past the limit
// even the right password is refused, without being checked, as a wrong one
// is; each refusal is a warning naming address and user, never the password.
TEST_F(ServiceTest, FailedLoginsPastTheLimitAreRefusedWithoutChecking) {
  settings::Settings::InFolder(demo_.path()).file().WriteInteger("Security", "MaxFailedLogins", 3);
  auto service = Start();
  ASSERT_TRUE(Serving(*service));
  const Headers right = DemoHeaders(kDemoServerLogin);
  const Headers wrong = DemoHeaders(
      {{"target", "server"}, {"username", "qzapi"}, {"password", "{00000000-0000-0000-0000-00000000BAD1}"}});
  ASSERT_EQ(Https(demo_.port(), "GET", "/api_v1/TestConnection", right).status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Https(demo_.port(), "GET", "/api_v1/TestConnection", wrong).status, 401);
  auto refused = Https(demo_.port(), "GET", "/api_v1/TestConnection", right);
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.body.find("Login refused for user \\\"qzapi\\\""), std::string::npos) << refused.body;
  // The address is over its limit: an alias user's right password is refused too.
  EXPECT_EQ(Https(demo_.port(), "GET", "/api_v1/TestConnection", DemoHeaders(kDemoAliasLogin)).status, 401);
  // The default page needs no login and is still served.
  EXPECT_EQ(Https(demo_.port(), "GET", "/").status, 200);
  service->Signal(SIGTERM);
  service->Wait();
  std::string log;
  for (const auto& entry : fs::directory_iterator(demo_.path() / "Logs")) log += Slurp(entry.path());
  EXPECT_NE(log.find("Login refused: too many failed logins"), std::string::npos);
  EXPECT_NE(log.find("user=qzapi"), std::string::npos);
  EXPECT_EQ(log.find("00000000BAD1"), std::string::npos) << "a tried password reached the log";
}

// Each request gets an id, sent back as X-Request-Id on every answer and
// carried by each of its log entries, and one access line at info. At the
// default level the steps of a request stay out of the log; at debug they
// are in it, each with the request's id.
TEST_F(ServiceTest, AccessLineAndRequestIdFollowEveryRequest) {
  struct Request {
    const char* method;
    std::string target;
    Headers headers;
    int status;
    std::string logged_target;  // as the access line shows it
  };
  const std::string key = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  const Request requests[] = {
      {"GET", "/", {}, 200, "/"},
      {"GET", "/api_v1/TestConnection", DemoHeaders(kDemoAliasLogin), 200, "/api_v1/TestConnection"},
      {"POST", "/api_v1/422?apikey=" + key + "&x=1", {}, 422, "/api_v1/422?apikey=***&x=1"},
      {"GET", "/api_v1/GetQBEresults?qbe_id=1", {}, 500, "/api_v1/GetQBEresults?qbe_id=1"},
  };
  for (const char* level : {"", "debug"}) {
    SCOPED_TRACE(std::string("LogLevel=") + level);
    settings::Settings::InFolder(demo_.path()).file().WriteString("Diagnostics", "LogLevel", level);
    fs::remove_all(demo_.path() / "Logs");
    auto p = Start();
    ASSERT_TRUE(Serving(*p)) << p->Stderr();
    // The web hook listener starts after the port opens; its start-up
    // entries come before the requests.
    for (int i = 0; i < 100 && p->Stderr().find("Check WebHook Table timer set") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Serving() asked for "/" already: the ids of these requests are new.
    std::vector<std::string> ids;
    std::vector<std::size_t> sizes;
    for (const auto& r : requests) {
      auto reply = Https(demo_.port(), r.method, r.target, r.headers);
      EXPECT_EQ(reply.status, r.status) << r.target << " " << reply.body;
      const std::string id = reply.Header("X-Request-Id");
      EXPECT_EQ(id.size(), 16u) << r.target;
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << "repeated id " << id;
      ids.push_back(id);
      sizes.push_back(reply.body.size());
    }
    p->Signal(SIGTERM);
    ASSERT_EQ(p->Wait(), 0);
    const std::string log = Slurp(demo_.path() / "Logs" / "vlqz-api.log");
    std::vector<std::string> lines;
    for (std::istringstream in(log); std::getline(in, lines.emplace_back());) {
    }
    EXPECT_EQ(log.find(key), std::string::npos) << "the API key reached the log";
    for (std::size_t i = 0; i < std::size(requests); ++i) {
      SCOPED_TRACE(requests[i].target);
      std::vector<std::string> mine;
      for (const auto& line : lines)
        if (line.find(" req=" + ids[i] + " ") != std::string::npos) mine.push_back(line);
      // "<time> [Access] req=<id> Request: 127.0.0.1 GET / 200 512B 1.234ms"
      const std::string access = " [Access] req=" + ids[i] + " Request: 127.0.0.1 " + requests[i].method + " " +
                                 requests[i].logged_target + " " + std::to_string(requests[i].status) + " " +
                                 std::to_string(sizes[i]) + "B ";
      ASSERT_FALSE(mine.empty()) << log;
      EXPECT_NE(mine.back().find(access), std::string::npos) << mine.back() << "\nwanted: " << access;
      EXPECT_TRUE(mine.back().ends_with("ms")) << mine.back();
      const bool debug = std::string(level) == "debug";
      // The module's first and last entries, and, for the login, the database
      // steps: there at debug, with this id; absent at info.
      std::vector<std::string> steps = {"creating web module", "destroying web module"};
      if (i == 1) steps.insert(steps.end(), {"Creating Database ", "Destroying Database "});
      for (const auto& step : steps) {
        const bool with_id = std::any_of(mine.begin(), mine.end(), [&](const std::string& l) {
          return l.find(" DEBUG [General] req=" + ids[i] + " " + step + ": ") != std::string::npos;
        });
        EXPECT_EQ(with_id, debug) << step;
      }
      if (!debug) {
        EXPECT_EQ(mine.size(), 1u) << "only the access line at info";
      }
      // Every entry between the request's first and its access line that
      // came from the API (not a web hook listener's timer) is the request's.
      const auto first = std::find(lines.begin(), lines.end(), mine.front());
      const auto last = std::find(first, lines.end(), mine.back());
      for (auto it = first; it != last; ++it) {
        if (it->find(" [WebHooks] ") == std::string::npos) {
          EXPECT_NE(it->find(" req=" + ids[i] + " "), std::string::npos) << *it;
        }
      }
    }
    EXPECT_EQ(log.find("creating web module") != std::string::npos, std::string(level) == "debug");
  }
}

}  // namespace
}  // namespace vlqz::testing
