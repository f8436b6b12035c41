// The service's HTTPS connections end to end: several requests on one
// persistent connection, each answered on its own; when a connection closes;
// pipelining; idle sockets and kept connections that must not keep a new
// client waiting; plain HTTP on the TLS port.
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "host/settings/settings.h"
#include "tests/demo_service.h"
#include "tests/https_client.h"
#include "tests/process.h"

namespace vlqz::testing {
namespace {

using namespace std::chrono_literals;

// Compared with whole answer bodies, so field order and spacing matter too.
const std::string kItem123 =
    R"([{"ItemRef":123,"Barcode":"VQ00123","Description":"Tower 5m","SerialNo":"TW5-2019-0123","Available":true}])";
const std::string kItemQuery = "/api_v1/GetQBEresults?qbe_id=1&Barcode=VQ00123";

class KeepAliveTest : public ::testing::Test {
 protected:
  // A fresh demo service with the given "Integration" keys.
  ::testing::AssertionResult StartWith(const std::vector<std::pair<std::string, int>>& integration) {
    // The keys are written between Init() and Start(), so the service comes up with them. An empty
    // list leaves the settings as Init() made them.
    auto init = demo_.Init();
    if (!init) return init;
    auto s = settings::Settings::InFolder(demo_.path());
    for (const auto& [key, value] : integration) s.file().WriteInteger("Integration", key, value);
    return demo_.Start();
  }

  DemoService demo_;
};

// Sends good, missing and wrong logins alternately over one connection. An identity or an error
// kept from the step before would show up as a wrong status or body in the next.
TEST_F(KeepAliveTest, RequestsOnOneConnectionAreAnsweredEachOnItsOwn) {
  ASSERT_TRUE(StartWith({{"KeepAliveTimeout", 30}}));
  // A server login of its own that the name filter lets in, while the demo's
  // logins (all mapped to "qzapi") are kept out.
  std::string out, err;
  ASSERT_EQ(RunProgram("vlqzctl", {"server-user", "add", "--data-dir", demo_.dir(), "office", "office-pass"},
                       demo_.env(), &out, &err),
            0)
      << err;
  settings::Settings::InFolder(demo_.path()).SetNameFilter("office");
  const Headers office = {{"target", "server"}, {"username", "office"}, {"password", "office-pass"}};

  // An empty `body` means that only the status and headers are checked, not that the answer must
  // be empty.
  struct Step {
    Headers headers;
    const char* target;
    int status;
    std::string body;
  } steps[] = {
      {DemoHeaders(office), kItemQuery.c_str(), 200, kItem123},
      {DemoHeaders({}), kItemQuery.c_str(), 500, "Remote Access Denied"},  // the login before does not carry over
      {DemoHeaders(kDemoServerLogin), kItemQuery.c_str(), 500, "Remote Access Denied"},
      {DemoHeaders(office), kItemQuery.c_str(), 200, kItem123},
      {DemoHeaders({{"target", "alias"}, {"username", "demo"}, {"password", "wrong"}}), kItemQuery.c_str(), 500,
       "Unable to authenticate user \"demo\" against Alias \"Demo\""},
      {DemoHeaders(kDemoAliasLogin), kItemQuery.c_str(), 500, "Remote Access Denied"},  // maps to "qzapi"
      {DemoHeaders(office), kItemQuery.c_str(), 200, kItem123},  // a failed login leaves nothing behind
      {DemoHeaders(office), "/api_v1/GetQBEresults?qbe_id=abc", 422, ""},
      {{}, "/", 200, ""},
  };
  HttpsConnection connection(demo_.port());
  ASSERT_TRUE(connection.connected()) << connection.error();
  int i = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(i++);
    auto r = connection.Request("GET", step.target, step.headers);
    EXPECT_EQ(r.status, step.status) << r.error << r.body;
    if (!step.body.empty()) {
      EXPECT_EQ(r.body, step.body);
    }
    // HTTP/1.1 connections persist by default, so an answer that keeps the connection carries no
    // Connection header. Header() returns an empty string for an absent one.
    EXPECT_EQ(r.Header("Connection"), "");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
  }
  // One more request on the same connection: the 500 and 422 answers before it must not have ended
  // it.
  EXPECT_NE(connection.Request("GET", "/").body.find("Connected Time "), std::string::npos);
}

// Checks the ways a connection ends one at a time; the numbers are chosen so that only the cause
// under test can explain each close.
TEST_F(KeepAliveTest, ConnectionsCloseWhenTheClientTheLimitOrTheIdleTimeOutSays) {
  ASSERT_TRUE(StartWith({{"KeepAliveTimeout", 2}, {"KeepAliveRequests", 3}}));
  const Headers close = {{"Connection", "close"}};
  const Headers keep = {{"Connection", "keep-alive"}};
  // `requests` and `connection` run in parallel: the answer to requests[i] must carry
  // connection[i]. With KeepAliveRequests at 3, the last case expects "", "" and then "close",
  // while the other cases stay below the limit with one or two requests.
  struct Case {
    const char* what;
    std::vector<std::pair<Headers, unsigned>> requests;  // headers and HTTP version
    std::vector<std::string> connection;                 // the Connection header of each answer
  } cases[] = {
      {"Connection: close", {{{}, 11}, {close, 11}}, {"", "close"}},
      {"HTTP/1.0", {{{}, 10}}, {"close"}},
      {"HTTP/1.0 asking to keep", {{keep, 10}, {{}, 10}}, {"keep-alive", "close"}},
      {"KeepAliveRequests", {{{}, 11}, {{}, 11}, {{}, 11}}, {"", "", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new connection for each case, so that the request count starts again from zero.
    HttpsConnection connection(demo_.port());
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      auto r = connection.Request("GET", "/", c.requests[i].first, "", c.requests[i].second);
      EXPECT_EQ(r.status, 200) << r.error;
      EXPECT_EQ(r.Header("Connection"), c.connection[i]) << "answer " << i;
    }
    // One second is shorter than the idle time-out of two, so a connection merely left to idle out
    // would fail here.
    EXPECT_TRUE(connection.ClosedByServerWithin(1s));
  }

  // Idle: kept within the time-out, closed after it.
  HttpsConnection idle(demo_.port());
  // This connection makes just two requests, one below the limit of three, so its close can only
  // come from the idle time-out.
  EXPECT_EQ(idle.Request("GET", "/").status, 200);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(idle.Request("GET", "/").status, 200) << "closed before the idle time-out";
  const auto idle_since = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.ClosedByServerWithin(5s));
  // The second request must restart the idle time. Counted from the first answer, the two seconds
  // would end about one second after idle_since, below the 1500 ms asked for; counted from the
  // second they end at about two.
  EXPECT_GE(std::chrono::steady_clock::now() - idle_since, 1500ms);

  // A body over the limit is not read: the connection closes after the 413.
  HttpsConnection oversized(demo_.port());
  // An ordinary request first, so that the 413 is met on a connection already in use.
  EXPECT_EQ(oversized.Request("GET", "/").status, 200);
  // Declares 17,000,000 bytes but sends only 65,536. The rest never comes, so a server that waited
  // for the whole body could not answer 413.
  ASSERT_TRUE(
      oversized.Send("POST / HTTP/1.1\r\nHost: l\r\nContent-Length: 17000000\r\n\r\n" + std::string(64 * 1024, 'x')));
  auto r = oversized.Read();
  EXPECT_EQ(r.status, 413) << r.error;
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_TRUE(oversized.ClosedByServerWithin(5s));
}

TEST_F(KeepAliveTest, KeepAliveTimeoutZeroClosesEveryConnection) {
  ASSERT_TRUE(StartWith({{"KeepAliveTimeout", 0}}));
  HttpsConnection connection(demo_.port());
  auto r = connection.Request("GET", kItemQuery, DemoHeaders(kDemoAliasLogin));
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, kItem123);
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_TRUE(connection.ClosedByServerWithin(2s));
}

TEST_F(KeepAliveTest, PipelinedRequestsAreAnsweredInOrder) {
  ASSERT_TRUE(StartWith({}));
  // Builds the request text by hand because Request() waits for its answer, whereas pipelining
  // needs several requests sent before the first read.
  auto request = [](const std::string& target, const Headers& headers) {
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: l\r\n";
    for (const auto& [n, v] : headers) text += n + ": " + v + "\r\n";
    return text + "\r\n";
  };
  HttpsConnection connection(demo_.port());
  // One write carries all four requests. The expected answers are 200, 422, 500 and 200, and the
  // two 200s differ in their bodies, so a swapped order is noticed. The third has no login and
  // must not profit from those before it.
  ASSERT_TRUE(connection.Send(request(kItemQuery, DemoHeaders(kDemoAliasLogin)) +
                              request("/api_v1/GetQBEresults?qbe_id=abc", DemoHeaders(kDemoApiKeyLogin)) +
                              request(kItemQuery, DemoHeaders({})) + request("/", {{"Connection", "close"}})));
  auto first = connection.Read();
  EXPECT_EQ(first.status, 200) << first.error;
  EXPECT_EQ(first.body, kItem123);
  auto second = connection.Read();
  EXPECT_EQ(second.status, 422) << second.error;
  EXPECT_NE(second.body.find("'abc' is not a valid integer value"), std::string::npos) << second.body;
  auto third = connection.Read();
  EXPECT_EQ(third.status, 500) << third.error;
  EXPECT_EQ(third.body, "Remote Access Denied");
  auto fourth = connection.Read();
  EXPECT_EQ(fourth.status, 200) << fourth.error;
  EXPECT_NE(fourth.body.find("Connected Time "), std::string::npos);
  EXPECT_EQ(fourth.Header("Connection"), "close");
  // This also fails if bytes are left over after the fourth answer, as an unread buffer counts as
  // not closed.
  EXPECT_TRUE(connection.ClosedByServerWithin(2s));
}

// Opens 3,000 connections against a MaxConnections of 8, then times one new client. Neither the
// connections kept after an answer nor the silent sockets may hold up its request.
TEST_F(KeepAliveTest, ThousandsOfIdleSocketsAndKeptConnectionsDoNotKeepANewClientWaiting) {
  constexpr int kKept = 1000;
  constexpr int kIdle = 2000;
  // Raises the soft descriptor limit to the hard one. The test needs 4 * 1000 + 2000 + 500 = 6500
  // descriptors and is skipped where fewer are allowed.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // Each kept connection holds four descriptors here (socket and reactor).
  if (limit.rlim_cur < 4 * kKept + kIdle + 500) GTEST_SKIP() << "descriptor limit too low";
  // The long idle time-out keeps the first connections open while the thousands after them are
  // still being set up.
  ASSERT_TRUE(StartWith({{"KeepAliveTimeout", 120}, {"MaxConnections", 8}}));

  // Held by pointer because HttpsConnection can be neither copied nor moved. The first, middle and
  // last are asked again at the end.
  std::vector<std::unique_ptr<HttpsConnection>> kept;
  for (int i = 0; i < kKept; ++i) {
    kept.push_back(std::make_unique<HttpsConnection>(demo_.port()));
    ASSERT_EQ(kept.back()->Request("GET", "/").status, 200) << i << " " << kept.back()->error();
  }
  boost::asio::io_context ioc;
  // These sockets connect over TCP and then stay silent, so the server has not even a TLS
  // handshake from them.
  std::vector<boost::asio::ip::tcp::socket> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({boost::asio::ip::make_address("127.0.0.1"), demo_.port()});
  }
  // Taken after the setup, so the measured time is that of the new client alone: connect,
  // handshake, request and answer.
  const auto start = std::chrono::steady_clock::now();
  auto r = Https(demo_.port(), "GET", kItemQuery, DemoHeaders(kDemoAliasLogin));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, kItem123);
  // Generous: the tight figure is measured in bench/.
  EXPECT_LT(took, 5s);
  // The kept connections are still there and still serve.
  for (int i : {0, kKept / 2, kKept - 1}) EXPECT_EQ(kept[i]->Request("GET", "/").status, 200) << i;
}

TEST_F(KeepAliveTest, PlainHttpOnTheServicePortIsToldToUseHttps) {
  ASSERT_TRUE(StartWith({}));
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), demo_.port()});
  // Plain text arrives where the server expects a TLS handshake, and the answer must come back as
  // plain text too.
  boost::asio::write(s, boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")));
  std::string reply;
  boost::system::error_code ec;
  // The loop reads until an error, normally the end of the stream, so it relies on the server
  // closing after its answer. The last read adds zero bytes, and a reply over 1024 bytes takes
  // several passes.
  char buf[1024];
  while (!ec) reply.append(buf, s.read_some(boost::asio::buffer(buf), ec));
  // rfind() with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("This port speaks HTTPS"), std::string::npos) << reply;
  EXPECT_NE(reply.find("X-Content-Type-Options: nosniff"), std::string::npos) << reply;
}

}  // namespace
}  // namespace vlqz::testing
