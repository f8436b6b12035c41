// The built `vlqzctl webhook-sink`: what it prints, how it answers, and its
// errors.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tools/vlqzctl/webhook_sink/sink_process_for_test.h"

namespace {

using vlqz::testing::SinkProcess;
using vlqz::testing::VlqzctlPath;

// Sends `request` over plain TCP to 127.0.0.1:port and returns the whole
// answer (the sink closes after answering a "Connection: close" request).
std::string Exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A read that gets nothing for 10 seconds fails and ends the loop below, so a sink that does not
  // answer fails the test instead of hanging it.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  // A failed connect or a short write leaves the answer empty, which the callers' checks then
  // report.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Reads until the peer closes (0) or an error or timeout (-1). On a connection kept open this
    // would sit out the full timeout, hence "Connection: close" in the requests.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Runs vlqzctl with `args`; returns exit status and stderr.
std::pair<int, std::string> RunVlqzctl(const std::string& args) {
  // The order of the redirections matters: stderr is first pointed at the pipe, then stdout alone
  // goes to /dev/null. The other way round both would be thrown away.
  std::string command = VlqzctlPath().string() + " " + args + " 2>&1 >/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) text += buf;
  int status = ::pclose(pipe);
  // pclose returns a wait status, not an exit code. A process ended by a signal has no exit code
  // and is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(WebhookSinkTest, PrintsEachRequestAndAnswersTheGivenStatusUntilTheCount) {
  // The count of 2 matches the two exchanges below; with a higher one the process would still be
  // serving when WaitExit is called.
  SinkProcess sink({"--status", "201", "--delay", "50", "--count", "2"});
  // The body is 5 bytes with a line break in the middle, so it only comes back whole if it is
  // handled by length and not by line.
  const std::string first = Exchange(sink.port(),
                                     "POST /hook?x=1 HTTP/1.1\r\nHost: a\r\nX-Test: yes\r\nContent-Length: 5\r\n"
                                     "Connection: close\r\n\r\nab\ncd");
  // rfind with start position 0 can match at the very beginning only, so this is a "starts with"
  // check.
  EXPECT_EQ(first.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("\r\n\r\n{\"received\":1}"), std::string::npos) << first;

  auto request = sink.NextRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->request_line, "POST /hook?x=1 HTTP/1.1");
  EXPECT_EQ(request->Header("X-Test"), "yes");
  EXPECT_EQ(request->body, "ab\ncd");
  EXPECT_EQ(request->answered, 201);

  const std::string second =
      Exchange(sink.port(), "POST /other HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_NE(second.find("{\"received\":2}"), std::string::npos) << second;
  // The second answer reaches the count, which stops the sink's event loop; Run returns and the
  // command exits with 0.
  EXPECT_EQ(sink.WaitExit(), 0);
}

TEST(WebhookSinkTest, RedirectAnswersCarryALocation) {
  SinkProcess sink({"--status", "302"});
  const std::string answer =
      Exchange(sink.port(), "POST /hook HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 302 Found\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Location: /redirected\r\n"), std::string::npos) << answer;
}

// --fail-every 3: requests 3, 6, ... are answered 500, the others with
// --status, counted across connections (each request here comes on a fresh
// one); what the sink prints says the same.
TEST(WebhookSinkTest, FailEveryAnswersEveryNthRequestWith500) {
  SinkProcess sink({"--status", "201", "--fail-every", "3"});
  // Seven requests cover both multiples of 3 (3 and 6) and show that the normal status returns
  // after each.
  const int expected[] = {201, 201, 500, 201, 201, 500, 201};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::string answer =
        Exchange(sink.port(), "POST /hook HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(expected[i]) + " ", 0), 0u)
        << "request " << i + 1 << ": " << answer;
    // Requests answered with 500 are numbered like the others: the third body is {"received":3}.
    EXPECT_NE(answer.find("{\"received\":" + std::to_string(i + 1) + "}"), std::string::npos) << answer;
    auto request = sink.NextRequest();
    // An ASSERT leaves the test here, so the next line does not read an empty optional.
    ASSERT_TRUE(request) << "request " << i + 1;
    EXPECT_EQ(request->answered, expected[i]) << "request " << i + 1;
  }
}

TEST(WebhookSinkTest, ATakenPortIsAClearError) {
  // This sink holds its port until the end of the test, so the second process must fail to bind
  // it.
  SinkProcess first({});
  auto [status, text] = RunVlqzctl("webhook-sink --port " + std::to_string(first.port()));
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("port " + std::to_string(first.port()) + " on 127.0.0.1 is already in use"), std::string::npos)
      << text;
}

TEST(WebhookSinkTest, BadOptionValuesAreRefused) {
  // In turn: above 65535, not a number, below 0, a flag without its value, below the lowest value
  // 1, and two flags that exclude each other. Each is refused before a sink is built, so no
  // process stays behind listening and RunVlqzctl returns.
  for (const char* args :
       {"--port 70000", "--status abc", "--delay -1", "--count", "--fail-every 0", "--fail-every 2 --drop"}) {
    auto [status, text] = RunVlqzctl(std::string("webhook-sink ") + args);
    EXPECT_EQ(status, 1) << args;
    // main puts this prefix before the text of an exception that a command throws.
    EXPECT_NE(text.find("vlqzctl webhook-sink: "), std::string::npos) << args << ": " << text;
  }
}

}  // namespace
