// The poster against the built `vlqzctl webhook-sink` (plain and TLS) and
// against endpoints that refuse or never answer.
#include "webhooks/delivery/web_hook_poster.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/test_folder.h"
#include "platform/log/log.h"
#include "tools/vlqzctl/webhook_sink/sink_process_for_test.h"
#include "webhooks/delivery/signature.h"

namespace vlqz::webhooks {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using vlqz::testing::SinkProcess;

// A loopback listening socket; `accept` never called, so connections
// complete in the backlog and are never answered. Port() of a closed one is
// a port that refuses connections.
class SilentEndpoint {
 public:
  explicit SilentEndpoint(bool listen) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname
    // then reads back the port it picked, for Url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listen) {
      ::listen(fd_, 8);
    } else {
      ::close(fd_);
      // Marks the descriptor as closed, so that the destructor does not close the same number
      // again when it may already belong to something else in the process.
      fd_ = -1;
    }
  }
  ~SilentEndpoint() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Records the labelled entries written while it lives.
class LogRecorder {
 public:
  LogRecorder() {
    // The callback holds a pointer to this recorder, so the recorder must stay where it is until
    // the observer is removed. The lock lets entries arrive from other threads while a test reads
    // them.
    id_ = log::AddObserver([this](const log::Entry& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.emplace_back(e.label, e.value);
    });
  }
  // Runs before the members are destroyed, so the observer is unregistered while the mutex and the
  // list still exist.
  ~LogRecorder() { log::RemoveObserver(id_); }
  std::vector<std::pair<std::string, std::string>> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so a test can walk it while further entries are written.
    return entries_;
  }

 private:
  int id_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Short limits, so that a post that gets no answer fails a test in seconds. Tests against a
// self-signed sink pass false to skip the certificate check.
PostOptions Quick(bool verify_peer = true) {
  PostOptions options;
  options.connect_timeout = std::chrono::milliseconds(2000);
  options.timeout = std::chrono::milliseconds(5000);
  options.verify_peer = verify_peer;
  return options;
}

constexpr char kKey[] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

TEST(WebHookPosterTest, BodyAndHeadersArriveExactly) {
  SinkProcess sink({});
  // Non-ASCII UTF-8 (2-, 3- and 4-byte forms) and more than 1 KiB, where
  // some clients would hold the body back for a 100-continue.
  const std::string json = "[{\"Name\":\"Grüße – 日本 🚲\",\"Pad\":\"" + std::string(2000, 'x') + "\"}]";
  LogRecorder log;

  std::string reply = WebHookPoster(Quick()).PostToAll(json, kKey, {sink.Url("http")});

  auto request = sink.NextRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->request_line, "POST /hook HTTP/1.1");
  EXPECT_EQ(request->body, json);
  EXPECT_EQ(request->Header("Content-Type"), "application/json");
  EXPECT_EQ(request->Header("User-Agent"), kUserAgent);
  EXPECT_EQ(request->Header("Content-Length"), std::to_string(json.size()));
  // An Expect header would mean that the client waits for a go-ahead before it sends the body, and
  // Transfer-Encoding that the body came in chunks instead of with a Content-Length.
  EXPECT_FALSE(request->Header("Expect"));
  EXPECT_FALSE(request->Header("Transfer-Encoding"));
  EXPECT_EQ(reply, "{\"received\":1}");
  const std::string url = sink.Url("http");
  // ElementsAre fixes the order and the number of entries, so an additional log line in a delivery
  // fails here too.
  EXPECT_THAT(log.entries(), ElementsAre(Pair("CallWebHook - params", json), Pair("CallWebHook - webhook", kKey),
                                         Pair("CallWebHook - URL", url), Pair("Server replied", reply)));
}

TEST(WebHookPosterTest, EveryUrlGetsTheSameBodyInOrderAndTheLastReplyIsReturned) {
  SinkProcess sink({});
  const std::string json = "[{\"Id\":7}]";
  std::string reply =
      WebHookPoster(Quick()).PostToAll(json, kKey, {sink.Url("http", "/first"), sink.Url("http", "/second")});
  auto first = sink.NextRequest();
  auto second = sink.NextRequest();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->request_line, "POST /first HTTP/1.1");
  EXPECT_EQ(second->request_line, "POST /second HTTP/1.1");
  EXPECT_EQ(first->body, json);
  EXPECT_EQ(second->body, json);
  // The sink's reply carries a running count, so 2 shows that the second reply was returned and
  // not the first.
  EXPECT_EQ(reply, "{\"received\":2}");
}

TEST(WebHookPosterTest, NoUrlsIsNothingToDo) {
  EXPECT_EQ(WebHookPoster(Quick()).PostToAll("[]", kKey, {}), "nothing to do");
}

TEST(WebHookPosterTest, ErrorStatusIsLoggedAndStopsTheRemainingUrls) {
  // The sink still answers with its usual body under this status, which lets the test check that
  // the body travels in the exception and the log.
  SinkProcess failing({"--status", "500"});
  SilentEndpoint refusing(false);  // would raise TransportError if it were posted
  LogRecorder log;
  try {
    WebHookPoster(Quick()).PostToAll("[{}]", kKey, {failing.Url("http"), refusing.Url()});
    FAIL() << "a 500 answer must fail the delivery";
  } catch (const StatusError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(e.body(), "{\"received\":1}");
  }
  // There is no "CallWebHook - URL" entry for the refusing endpoint: the loop ended before its
  // post began.
  EXPECT_THAT(log.entries(), ElementsAre(Pair("CallWebHook - params", "[{}]"), Pair("CallWebHook - webhook", kKey),
                                         Pair("CallWebHook - URL", failing.Url("http")),
                                         Pair("Unable to post data - error code ", "500"),
                                         Pair("Unable to post data - server narrative ", "{\"received\":1}")));
}

TEST(WebHookPosterTest, TheObserverHearsOfEveryPostWithItsStatusOrErrorBeforeAFailureIsRaised) {
  SinkProcess ok({});
  SinkProcess failing({"--status", "503"});
  SilentEndpoint refusing(false);
  struct Case {
    std::vector<std::string> urls;
    std::vector<int> statuses;  // one per observed post
  };
  // The first case lists three URLs but expects two results, 200 and 503, because the 503 ends the
  // delivery before the third post. In the second case the refused connection is reported as
  // status 0. The third case has no failure, so both posts are seen.
  const Case cases[] = {
      {{ok.Url("http"), failing.Url("http"), ok.Url("http")}, {200, 503}},
      {{ok.Url("http"), refusing.Url()}, {200, 0}},
      {{ok.Url("http"), ok.Url("http")}, {200, 200}},
  };
  for (const Case& c : cases) {
    std::vector<PostResult> seen;
    try {
      // The first two cases throw after the observer has been called. The error is swallowed
      // because only what the observer saw matters here.
      WebHookPoster(Quick()).PostToAll("[{}]", kKey, c.urls, 3, [&](const PostResult& r) { seen.push_back(r); });
    } catch (const Error&) {
    }
    // Must be an ASSERT: the loop below indexes c.statuses and c.urls by the position in seen, so
    // a surplus result would read past their ends.
    ASSERT_EQ(seen.size(), c.statuses.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].url, c.urls[i]);
      EXPECT_EQ(seen[i].status, c.statuses[i]);
      EXPECT_GE(seen[i].duration.count(), 0);
      // The answer's body, or the error's text when there was none.
      if (c.statuses[i] == 0) {
        EXPECT_FALSE(seen[i].answer.empty());
      } else {
        EXPECT_NE(seen[i].answer.find("received"), std::string::npos) << seen[i].answer;
      }
    }
  }
}

TEST(WebHookPosterTest, RedirectIsTheAnswerAndIsNotFollowed) {
  SinkProcess sink({"--status", "302", "--count", "1"});
  // The inner try checks the status and throws again, so that EXPECT_THROW still sees the
  // exception and can check its type.
  EXPECT_THROW(
      try { WebHookPoster(Quick()).PostToAll("[{}]", kKey, {sink.Url("http")}); } catch (const StatusError& e) {
        EXPECT_EQ(e.status(), 302);
        throw;
      },
      StatusError);
  auto request = sink.NextRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->answered, 302);
  // Waiting for the sink to end first means that the output searched next is complete.
  EXPECT_EQ(sink.WaitExit(), 0);
  EXPECT_EQ(sink.RestOfOutput().find("--- request"), std::string::npos);
}

TEST(WebHookPosterTest, RefusedAndSilentEndpointsFailWithoutHanging) {
  SilentEndpoint refusing(false);
  SilentEndpoint silent(true);
  PostOptions options = Quick();
  // The silent endpoint's connection is completed by the kernel, so the connect timeout does not
  // end this post; the overall timeout does. 300 ms keeps the wait short.
  options.timeout = std::chrono::milliseconds(300);
  LogRecorder log;
  EXPECT_THROW(WebHookPoster(options).Post(refusing.Url(), "[]"), TransportError);
  EXPECT_THROW(WebHookPoster(options).Post(silent.Url(), "[]"), TransportError);
  // rfind with position 0 matches only at the start, so a result of 0 means that the label has
  // this prefix. Without an answer there is no status or body to log, so neither entry may appear.
  for (const auto& [label, value] : log.entries()) EXPECT_NE(label.rfind("Unable to post data", 0), 0u) << label;
}

TEST(WebHookPosterTest, HttpsInAnyCaseUsesTlsAndChecksTheCertificateUnlessTurnedOff) {
  SinkProcess sink({"--https"});
  const std::string url = "HTTPS://127.0.0.1:" + std::to_string(sink.port()) + "/hook";
  // The check is off because the sink's certificate is self-signed. The upper-case scheme must
  // still select TLS, or this sink could not read the request.
  EXPECT_EQ(WebHookPoster(Quick(false)).Post(url, "[{\"a\":1}]"), "{\"received\":1}");
  auto request = sink.NextRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body, "[{\"a\":1}]");

  // The same URL with the check on must fail, which shows that the success above came from turning
  // it off and not from a certificate that happened to pass.
  EXPECT_THROW(WebHookPoster(Quick(true)).Post(url, "[{\"a\":2}]"), TransportError);
  // The same self-signed sink over plain http is not spoken to as TLS.
  EXPECT_THROW(WebHookPoster(Quick(false)).Post(sink.Url("http"), "[]"), TransportError);
}

TEST(WebHookPosterTest, OnlyHttpAndHttpsUrlsArePosted) {
  // An unsupported scheme raises the same error type as an endpoint that cannot be reached, so
  // callers need no separate case for it.
  EXPECT_THROW(WebHookPoster(Quick()).Post("file:///tmp/vlqz-hook", "[]"), TransportError);
}

TEST(WebHookPosterTest, TestingUrlReturnsTheReplyAndRaisesAnErrorStatusUnlogged) {
  SinkProcess ok({});
  LogRecorder log;
  EXPECT_EQ(WebHookPoster(Quick()).PostToTestingUrl("[{}]", kKey, ok.Url("http")), "{\"received\":1}");
  EXPECT_THAT(log.entries(), ElementsAre(Pair("CallWebHook - params", "[{}]"), Pair("CallWebHook - webhook", kKey),
                                         Pair("CallWebHook - Testing - URL", ok.Url("http")),
                                         Pair("Server replied - Testing", "{\"received\":1}")));

  SinkProcess failing({"--status", "503"});
  // A second recorder starts empty, so the entries of the successful test delivery above do not
  // mix with those of the failing one.
  LogRecorder failure_log;
  EXPECT_THROW(WebHookPoster(Quick()).PostToTestingUrl("[{}]", kKey, failing.Url("http")), StatusError);
  for (const auto& [label, value] : failure_log.entries()) EXPECT_NE(label.rfind("Unable to post data", 0), 0u);
  // The URL entry is the last one: the status is checked before "Server replied - Testing" is
  // logged, so a failed test leaves no reply in the log.
  EXPECT_EQ(failure_log.entries().back().first, "CallWebHook - Testing - URL");
}

// Each post makes a poster of its own, so the threads share no client; what is exercised together
// is the state common to the process, such as the log and the metrics.
TEST(WebHookPosterTest, ConcurrentPostsFromSeveralThreads) {
  SinkProcess sink({});
  std::vector<std::thread> threads;
  std::atomic<int> delivered{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        // An exception that left the thread's function would end the whole test program. A failed
        // post is caught and shows up as a count below 20 instead.
        try {
          WebHookPoster(Quick()).Post(sink.Url("http"), "[]");
          ++delivered;
        } catch (const Error&) {
        }
      }
    });
  // All threads must be joined before the count is compared: 4 threads with 5 posts each give 20.
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered, 20);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(sink.NextRequest()) << i;
}

// A sink that writes its certificate for the client to trust (CAFile), so
// that posts are checked as against any receiver.
class TrustedSink {
 public:
  explicit TrustedSink(std::vector<std::string> args = {}) : sink_(Args(args, ca_.path())) {}
  SinkProcess& sink() { return sink_; }
  PostOptions Options() const {
    PostOptions options = Quick(true);
    // The same path that Args passes to the sink as --cert-out, so the client trusts exactly the
    // certificate which that sink wrote.
    options.ca_file = (ca_.path() / "sink.pem").string();
    return options;
  }

 private:
  static std::vector<std::string> Args(std::vector<std::string> args, const std::filesystem::path& folder) {
    // The list is taken by value, so the caller's stays unchanged. The TLS options go in front and
    // a test's own, such as --close, follow them.
    args.insert(args.begin(), {"--https", "--cert-out", (folder / "sink.pem").string()});
    return args;
  }
  // Must stay declared before sink_: members are initialized in this order and sink_ needs the
  // folder's path for its arguments. Destruction runs the other way, so the folder outlives the
  // sink.
  vlqz::testing::TestFolder ca_;
  SinkProcess sink_;
};

TEST(WebHookPosterTest, PostsOfOnePosterReuseTheirConnection) {
  TrustedSink trusted;
  // One poster serves the whole loop because the connections belong to its client; a new poster
  // for each post would start with none to reuse.
  WebHookPoster poster(trusted.Options());
  const std::string url = trusted.sink().Url("https");
  // The prefix test only asks that the reply looks like the sink's JSON. The bodies are compared
  // afterwards, once all 100 posts are done.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(poster.Post(url, "[{\"n\":" + std::to_string(i) + "}]").rfind("{", 0), 0u);
  for (int i = 0; i < 100; ++i) {
    auto request = trusted.sink().NextRequest();
    ASSERT_TRUE(request) << i;
    // The number in each body shows that posts over a reused connection arrive once each and in
    // the order they were sent.
    EXPECT_EQ(request->body, "[{\"n\":" + std::to_string(i) + "}]");
  }
  // One connection carries them all (a second may open while the first is
  // being noticed as closed; nowhere near one per post).
  EXPECT_GE(trusted.sink().Handshakes(), 1);
  EXPECT_LE(trusted.sink().Handshakes(), 3);
  // Without the CA file the same receiver is not trusted.
  EXPECT_THROW(WebHookPoster(Quick(true)).Post(url, "[]"), TransportError);
}

TEST(WebHookPosterTest, AReceiverThatClosesAfterEveryAnswerGetsEveryPostOnce) {
  TrustedSink trusted({"--close"});
  // The poster is kept across the loop on purpose: each post after the first comes when the
  // previous connection has been closed by the receiver, and must go out on a new one without
  // being lost or doubled.
  WebHookPoster poster(trusted.Options());
  for (int i = 0; i < 20; ++i) EXPECT_NO_THROW(poster.Post(trusted.sink().Url("https"), "[" + std::to_string(i) + "]"));
  for (int i = 0; i < 20; ++i) {
    auto request = trusted.sink().NextRequest();
    ASSERT_TRUE(request) << i;
    EXPECT_EQ(request->body, "[" + std::to_string(i) + "]");
  }
  // Waits 300 ms for a request beyond the 20 already read; a post that was sent twice would turn
  // up here.
  EXPECT_FALSE(trusted.sink().NextRequest(std::chrono::milliseconds(300))) << "a post arrived twice";
  // With the connection closed after each answer, 20 posts need 20 handshakes.
  EXPECT_EQ(trusted.sink().Handshakes(), 20);
}

// The receiver read the post and dropped the connection without an answer:
// it may have acted on it, so the post fails and is not sent again.
TEST(WebHookPosterTest, APostWhoseConnectionDropsWithoutAnAnswerFailsAndIsNotResent) {
  SinkProcess dropping({"--drop"});
  WebHookPoster poster(Quick());
  // The later rounds use the same poster right after a drop, so they also show that a dropped
  // connection does not spoil the next post.
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(poster.Post(dropping.Url("http"), "[" + std::to_string(i) + "]"), TransportError) << i;
    // The request did reach the receiver, so the error does not mean that nothing was delivered.
    // This is why sending it again could make the receiver act twice.
    auto request = dropping.NextRequest();
    ASSERT_TRUE(request) << i;
    EXPECT_EQ(request->body, "[" + std::to_string(i) + "]");
    EXPECT_EQ(request->answered, 0);
  }
  EXPECT_FALSE(dropping.NextRequest(std::chrono::milliseconds(300))) << "a dropped post was sent again";
}

TEST(WebHookPosterTest, AnUnreadableCaFileFailsEveryPostWithAClearError) {
  SinkProcess sink({"--https"});
  PostOptions options = Quick(true);
  options.ca_file = "/nonexistent/ca.pem";
  // The second round builds a new poster from the same options and must fail in the same way, not
  // go through because the first one already tried the file.
  for (int i = 0; i < 2; ++i) {
    try {
      WebHookPoster(options).Post(sink.Url("https"), "[]");
      ADD_FAILURE() << "posted without a usable CA file";
    } catch (const TransportError& e) {
      // The path in the message tells an operator which setting to look at.
      EXPECT_NE(std::string(e.what()).find("/nonexistent/ca.pem"), std::string::npos) << e.what();
    }
  }
  // No request may have arrived: the post has to fail before any JSON is sent, not fall back to
  // posting without the check.
  EXPECT_FALSE(sink.NextRequest(std::chrono::milliseconds(300)));
}

TEST(WebHookPosterTest, SignedPostsVerifyAtTheReceiverAndKeepTheirIdAcrossAttempts) {
  const std::string secret = NewSigningSecret();
  SinkProcess sink({"--secret", secret});
  PostOptions options = Quick();
  auto secrets = std::make_shared<SigningSecrets>();
  secrets->every_url = ParseSigningSecret(secret);
  options.signing = secrets;
  // Part of the input of the message id together with the row and the URL, so the expected id
  // below is built from the same value.
  options.message_source = "127.0.0.1:16000/Demo";
  const WebHookPoster poster(options);
  const std::string url = sink.Url("http");

  poster.PostToAll("[{\"Id\":1}]", kKey, {url}, 41);
  poster.PostToAll("[{\"Id\":1}]", kKey, {url}, 41);  // the same row again, as after a failure
  poster.PostToAll("[{\"Id\":2}]", kKey, {url}, 42);
  auto first = sink.NextRequest();
  auto retry = sink.NextRequest();
  auto other = sink.NextRequest();
  ASSERT_TRUE(first && retry && other);
  // Pointers into the three optionals let one loop check them all without copying the requests.
  // They are valid because the ASSERT above has shown that each holds a value.
  for (const auto* r : {&*first, &*retry, &*other}) {
    EXPECT_EQ(r->signature, "valid");
    ASSERT_TRUE(r->Header("webhook-timestamp"));
    // The timestamp is in Unix seconds. A tolerance of 5 covers the time between signing the posts
    // and this check.
    EXPECT_NEAR(std::stoll(*r->Header("webhook-timestamp")), std::time(nullptr), 5);
  }
  EXPECT_EQ(first->Header("webhook-id"), MessageId(options.message_source, 41, url));
  // Both posts were made for row 41 at the same URL, so a receiver can recognise the second as a
  // repeat by its id. Row 42 below differs in the row alone and must get another id.
  EXPECT_EQ(retry->Header("webhook-id"), first->Header("webhook-id"));
  EXPECT_NE(other->Header("webhook-id"), first->Header("webhook-id"));
  EXPECT_EQ(first->body, "[{\"Id\":1}]");
}

TEST(WebHookPosterTest, OnlyUrlsWithASecretAreSigned) {
  const std::string secret = NewSigningSecret();
  SinkProcess sink({"--secret", secret});
  PostOptions options = Quick();
  auto secrets = std::make_shared<SigningSecrets>();
  // The key is the whole URL with its path, so /signed has a secret while /plain on the same sink
  // has none.
  secrets->by_url.emplace(sink.Url("http", "/signed"), *ParseSigningSecret(secret));
  options.signing = secrets;
  WebHookPoster(options).PostToAll("[]", kKey, {sink.Url("http", "/signed"), sink.Url("http", "/plain")}, 7);
  auto signed_post = sink.NextRequest();
  auto plain = sink.NextRequest();
  ASSERT_TRUE(signed_post && plain);
  EXPECT_EQ(signed_post->signature, "valid");
  EXPECT_EQ(plain->signature, "missing");
  // An unsigned post carries none of the three headers; an id or a timestamp without a signature
  // would be a partly signed post.
  for (const char* header : {"webhook-id", "webhook-timestamp", "webhook-signature"}) {
    EXPECT_FALSE(plain->Header(header)) << header;
  }

  // A receiver holding another secret finds the signature invalid.
  SinkProcess other({"--secret", NewSigningSecret()});
  // options.signing points to this same object, so the change reaches the poster made on the next
  // line. The new sink's URL is not in by_url, so the secret for every URL applies to it.
  secrets->every_url = ParseSigningSecret(secret);
  WebHookPoster(options).PostToAll("[]", kKey, {other.Url("http")}, 7);
  auto wrong = other.NextRequest();
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->signature, "invalid");
}

}  // namespace
}  // namespace vlqz::webhooks
