/*
 * Drives the HTTPS server over real loopback sockets in the same process and checks what comes
 * back as raw bytes, parsed responses or negotiated cipher names. Most tests take a started server
 * from the fixture, whose handler echoes parts of the request into the body; tests that must hold
 * handlers in place build their own server around a gate. One-shot clients read until the server
 * closes, so their requests must lead to a close, while the persistent client reads one answer at
 * a time under a time-out. Handlers and log observers run on the server's threads, so state shared
 * with a test is atomic, locked or read after a join, and server-side effects are awaited by
 * polling against a deadline.
 */
#include "platform/http/server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "base/error.h"
#include "platform/http/access_log.h"
#include "platform/http/test_certificate.h"
#include "platform/log/log.h"

namespace vlqz::http {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Written into the test PEM and given back by the password callbacks, so a server that starts with
// that file has also decrypted its key.
constexpr char kPassword[] = "pem-password";

// A blocking TLS client that sends raw bytes and reads until the server closes.
struct ClientResult {
  // Tells a refused handshake from one that succeeded but brought no answer; `received` is empty
  // in both cases.
  bool handshake_ok = false;
  std::string received;
};

// A version bound of 0 leaves the library's default in place. A failed handshake returns early
// with handshake_ok false, but a failed connect throws, since that call takes no error code.
// Otherwise the function returns when the server closes, so a request that leaves the connection
// kept would block it until the server's idle time-out.
ClientResult Exchange(std::uint16_t port, const std::string& bytes, int max_version = 0, int min_version = 0,
                      bool close_after_write = false) {
  asio::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  if (max_version) SSL_CTX_set_max_proto_version(ctx.native_handle(), max_version);
  if (min_version) SSL_CTX_set_min_proto_version(ctx.native_handle(), min_version);
  // Recent OpenSSL libraries rule out the signatures of TLS 1.1 above security level 0. Without
  // this the client could fail its own handshake, and a refusal would not tell whether the server
  // had refused.
  if (max_version == TLS1_1_VERSION) SSL_CTX_set_cipher_list(ctx.native_handle(), "DEFAULT:@SECLEVEL=0");
  // The test certificate is self-signed, so verifying it would fail the handshakes.
  ctx.set_verify_mode(ssl::verify_none);
  ssl::stream<tcp::socket> stream(ioc, ctx);
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  ClientResult result;
  boost::system::error_code ec;
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return result;
  result.handshake_ok = true;
  // A write error is not acted on: the server may answer and close before it has taken a whole
  // oversized body, and the loop below must still collect that answer.
  asio::write(stream, asio::buffer(bytes), ec);
  // Leaving here destroys the stream without a TLS shutdown, so the server sees the socket vanish
  // in the middle of a request.
  if (close_after_write) return result;
  char buf[4096];
  for (;;) {
    std::size_t n = stream.read_some(asio::buffer(buf), ec);
    // A failed read yields n = 0, so appending before the check adds nothing. Any error ends the
    // loop, which means a clean close and a reset look the same to the caller.
    result.received.append(buf, n);
    if (ec) break;
  }
  return result;
}

// Only a handshake, offering one protocol version and the given suites (a
// TLS 1.2 cipher list, or TLS 1.3 suites). Returns the suite agreed on, or
// empty when the server refused them all.
// Whether this process's TLS library lets a client offer `suites` at
// `version` (a library may be built or configured without some).
bool ClientCanOffer(int version, const std::string& suites) {
  ssl::context ctx(ssl::context::tls_client);
  SSL_CTX* c = ctx.native_handle();
  // No connection is made: a throwaway context is asked whether it takes the list. TLS 1.3 suites
  // have a setter of their own, so the version decides which one is asked. Given a single suite
  // name, the answer is about that suite.
  return version == TLS1_3_VERSION ? SSL_CTX_set_ciphersuites(c, suites.c_str()) == 1
                                   : SSL_CTX_set_cipher_list(c, (suites + ":@SECLEVEL=0").c_str()) == 1;
}

// Has three outcomes: the agreed suite's name, "" for a failed handshake, and a "client does not
// know" text. The last equals neither value the tests expect, so a suite missing on the client's
// side fails a test instead of passing for a refusal by the server.
std::string Negotiate(std::uint16_t port, int version, const std::string& suites) {
  asio::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  SSL_CTX* c = ctx.native_handle();
  // Both bounds are set to `version` because a TLS 1.2 cipher list does not limit the TLS 1.3
  // suites: with the upper bound open, a handshake could succeed with a suite that was not asked
  // for.
  SSL_CTX_set_min_proto_version(c, version);
  SSL_CTX_set_max_proto_version(c, version);
  // Security level 0: the client offers whatever it is asked to.
  if (version == TLS1_3_VERSION ? SSL_CTX_set_ciphersuites(c, suites.c_str()) != 1
                                : SSL_CTX_set_cipher_list(c, (suites + ":@SECLEVEL=0").c_str()) != 1) {
    return "client does not know " + suites;
  }
  ctx.set_verify_mode(ssl::verify_none);
  ssl::stream<tcp::socket> stream(ioc, ctx);
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  boost::system::error_code ec;
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return "";
  return SSL_get_cipher_name(stream.native_handle());
}

// Plain TCP: sends `bytes`, reads until the server closes.
std::string PlainExchange(std::uint16_t port, const std::string& bytes) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  // Unlike the write in Exchange, this one throws on failure, so a connection reset while the
  // request is still being sent fails the test.
  asio::write(s, asio::buffer(bytes));
  std::string received;
  boost::system::error_code ec;
  char buf[1024];
  while (!ec) received.append(buf, s.read_some(asio::buffer(buf), ec));
  return received;
}

// "Connection: close" makes the server end the connection after this one answer, which lets
// Exchange return promptly.
const std::string kCloseRequest = "GET / HTTP/1.1\r\nHost: l\r\nConnection: close\r\n\r\n";

// `extra` takes complete header lines with their CRLF, such as "X-Thing: y\r\n", and goes in just
// before the blank line that ends the header. The result is the raw reply from status line to
// body, or empty when the handshake failed.
std::string Get(std::uint16_t port, const std::string& target, const std::string& extra = "") {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + extra + "\r\n")
      .received;
}

// A persistent TLS connection: raw requests out, one answer at a time in,
// every wait bounded.
class TlsClient {
 public:
  // Connect and handshake errors do not throw; they end up in connected(), which does not tell one
  // from the other.
  explicit TlsClient(std::uint16_t port) : ctx_(ssl::context::tls_client), stream_(ioc_, ctx_) {
    stream_.set_verify_mode(ssl::verify_none);
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) stream_.handshake(ssl::stream_base::client, ec);
    connected_ = !ec;
  }
  bool connected() const { return connected_; }

  void Send(const std::string& bytes) {
    beast::error_code ec;
    // The error is dropped here. A connection that broke during the write shows up in the next
    // Read() as an empty result.
    asio::write(stream_, asio::buffer(bytes), ec);
  }
  // The next answer; empty when the connection ended or nothing came in 5 s.
  std::optional<bhttp::response<bhttp::string_body>> Read() {
    bhttp::response<bhttp::string_body> res;
    beast::error_code ec;
    // A tcp_stream applies its expiry to asynchronous operations only, so the read is started
    // asynchronously and driven to its end by Run() instead of being a blocking call.
    beast::get_lowest_layer(stream_).expires_after(5s);
    bhttp::async_read(stream_, buffer_, res, [&](beast::error_code e, std::size_t) { ec = e; });
    // Returns once the read has completed, failed or timed out, so the handler's references to
    // `ec` and `res` do not outlive them.
    Run();
    if (ec) return std::nullopt;
    return res;
  }
  // Sends no Connection header of its own, so HTTP/1.1 keeps the connection open unless `extra` or
  // the server says otherwise.
  std::optional<bhttp::response<bhttp::string_body>> Get(const std::string& target, const std::string& extra = "") {
    Send("GET " + target + " HTTP/1.1\r\nHost: l\r\n" + extra + "\r\n");
    return Read();
  }
  // True when the server closes the connection within `wait` without
  // sending anything more. Use it last: a time-out closes the connection.
  bool ClosedWithin(std::chrono::milliseconds wait) {
    char byte;
    beast::error_code ec;
    std::size_t n = 0;
    beast::get_lowest_layer(stream_).expires_after(wait);
    stream_.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code e, std::size_t got) {
      ec = e;
      n = got;
    });
    Run();
    // Closed means that the read failed for a reason other than the time-out, with no byte
    // delivered and nothing left in buffer_ from earlier answers. An orderly end and a reset both
    // count.
    return n == 0 && buffer_.size() == 0 && ec && ec != beast::error::timeout;
  }

 private:
  // An io_context that has run out of work stays stopped. Without restart(), the second Read() on
  // a client would return at once with `ec` unset and pass off an empty response as an answer.
  void Run() {
    ioc_.restart();
    ioc_.run();
  }

  // The order of the members matters: stream_ is built from ioc_ and ctx_, so both must be
  // declared before it and are destroyed after it.
  asio::io_context ioc_;
  ssl::context ctx_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  // Keeps bytes that arrived beyond the answer just parsed. When pipelined answers come in
  // together, the next Read() goes on from here, so this must live as long as the connection.
  beast::flat_buffer buffer_;
  bool connected_ = false;
};

// A missing header gives "", which in HTTP/1.1 means the connection is kept. A missing answer gets
// a text of its own so that it cannot pass for that.
std::string ConnectionHeader(const std::optional<bhttp::response<bhttp::string_body>>& res) {
  return res ? std::string((*res)[bhttp::field::connection]) : "(no answer)";
}

// The PEM file is written once for the suite, while googletest builds a new fixture for each test,
// so handled_ starts from 0 every time. Servers from Make() hold `this` in their handler and must
// be gone before the fixture is; a local variable in the test body sees to that.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run side by side from overwriting or removing each
    // other's file.
    pem_ = fs::temp_directory_path() / ("vlqz-http-test-" + std::to_string(::getpid()) + ".pem");
    testing::WriteSelfSignedPem(pem_, kPassword);
    // Access lines only reach the tests that observe them.
    log::Options quiet;
    quiet.to_stderr = false;
    quiet.live = false;
    log::Configure(quiet);
  }
  static void TearDownTestSuite() {
    fs::remove(pem_);
    log::Shutdown();
  }

  // Returns a server that is already serving. The port in `options` is overwritten with 0, so a
  // test that needs a given port builds its Server directly. An error thrown by Start() passes
  // through to the caller, which the bind address test relies on.
  std::unique_ptr<Server> Make(ServerOptions options = {}, TlsVersion min = TlsVersion::kTls12,
                               const fs::path& pem = pem_) {
    options.port = 0;
    TlsSettings tls;
    tls.certificate_file = pem.string();
    tls.key_file = pem.string();
    tls.password = [] { return std::string(kPassword); };
    tls.min_version = min;
    // Runs on the server's threads, possibly several at once. Special paths add an exception, a
    // delay or a log entry, and apart from "/throw" they go on to the same echo as other paths.
    auto server = std::make_unique<Server>(options, tls, [this](const Request& req, Response& res) {
      ++handled_;
      // The quotes in the message show whether it reaches the body unescaped. It is 16 bytes long,
      // the size that the access line test expects.
      if (req.PathInfo() == "/throw") throw Error("escaping \"error\"");
      if (req.PathInfo() == "/slow") std::this_thread::sleep_for(200ms);
      if (req.PathInfo() == "/log") log::Debug("In handler", req.PathInfo());
      res.SetCustomHeader("Record_count", "3");
      // Echoes one item from each part of the request, so a part lost on the way or left over from
      // an earlier request shows in the body. "GET /log?a=1" without header and body gives "GET
      // /log q=1 h= body=", which is 21 bytes.
      res.SetContent(req.MethodText() + " " + req.PathInfo() + " q=" + req.QueryFields().Value("a") +
                     " h=" + req.GetFieldByName("X-Thing") + " body=" + req.Content());
    });
    server->Start();
    return server;
  }

  static fs::path pem_;
  // Lets a test prove that a request was refused before it reached the handler, or that a number
  // of requests took as many calls.
  std::atomic<int> handled_{0};
};
fs::path ServerTest::pem_;

TEST_F(ServerTest, AnswersOverTlsAndClosesTheConnection) {
  auto server = Make();
  std::string reply =
      Exchange(
          server->Port(),
          "POST /api_v2/x?a=1 HTTP/1.1\r\nHost: l\r\nX-Thing: y\r\nConnection: close\r\nContent-Length: 4\r\n\r\nbody")
          .received;
  // rfind with position 0 can match only at the very start, so this comparison means "starts
  // with". The same idiom serves the status checks further down.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(reply.find("Record_count: 3\r\n"), std::string::npos);
  // The blank line in front ties the echo to the start of the body, so text in the header cannot
  // match.
  EXPECT_NE(reply.find("\r\n\r\nPOST /api_v2/x q=1 h=y body=body"), std::string::npos) << reply;
}

// True when a TCP connection to `address`:`port` is accepted.
bool Connects(const char* address, std::uint16_t port) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  boost::system::error_code ec;
  // Only the TCP connection is tried, no TLS. A refusal comes back in `ec`, and the socket closes
  // when the function returns.
  s.connect({asio::ip::make_address(address), port}, ec);
  return !ec;
}

// Needs an IPv6 loopback address on the machine. The other address family is tried on the port
// number the server was given, so a refusal there shows that the server does not listen on it.
TEST_F(ServerTest, BindAddressListensOnThatAddressAlone) {
  ServerOptions loopback6;
  loopback6.bind_address = "::1";
  auto server = Make(loopback6);
  EXPECT_TRUE(Connects("::1", server->Port()));
  EXPECT_FALSE(Connects("127.0.0.1", server->Port()));

  ServerOptions loopback4;
  loopback4.bind_address = "127.0.0.1";
  auto server4 = Make(loopback4);
  EXPECT_TRUE(Connects("127.0.0.1", server4->Port()));
  EXPECT_FALSE(Connects("::1", server4->Port()));
  EXPECT_EQ(Exchange(server4->Port(), kCloseRequest).received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  // Without one, every address.
  auto every = Make();
  EXPECT_TRUE(Connects("127.0.0.1", every->Port()));
  EXPECT_TRUE(Connects("::1", every->Port()));
}

TEST_F(ServerTest, BindAddressThatIsNotAnAddressFailsTheStart) {
  // A host name, an octet above 255, a trailing space and a second "::": names are not resolved,
  // and near misses are not trimmed or repaired.
  for (const char* address : {"localhost", "300.1.1.1", "127.0.0.1 ", "::1::1"}) {
    ServerOptions options;
    options.bind_address = address;
    try {
      Make(options);
      ADD_FAILURE() << "started on \"" << address << "\"";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("is not an IP address"), std::string::npos) << e.what();
    }
  }
}

TEST_F(ServerTest, EveryAnswerSaysNoSniff) {
  ServerOptions options;
  // Low enough for a 5000-byte body to exceed it, while the other requests stay below.
  options.body_limit = 1024;
  auto server = Make(options);
  // The cases reach their answers by different ways: the handler, an escaping exception, the
  // parser, the body limit and HTTP/1.0. Those without "Connection: close" end the connection too,
  // so Exchange returns for them as well.
  struct Case {
    const char* what;
    std::string bytes;
    const char* status;
  } cases[] = {
      {"handled", "GET /ok HTTP/1.1\r\nHost: l\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"},
      {"escaping error", "GET /throw HTTP/1.1\r\nHost: l\r\nConnection: close\r\n\r\n", "HTTP/1.1 500"},
      {"malformed", "GET\r\n\r\n", "HTTP/1.1 400"},
      {"oversized body", "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), "HTTP/1.1 413"},
      {"HTTP/1.0 HEAD", "HEAD / HTTP/1.0\r\n\r\n", "HTTP/1.0 200"},
  };
  for (const auto& c : cases) {
    std::string reply = Exchange(server->Port(), c.bytes).received;
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.what << ": " << reply;
    EXPECT_NE(reply.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.what << ": " << reply;
  }
}

// Each answer carries a fresh request id; the server writes one access line
// for it, and the handler's entries carry the same id.
TEST_F(ServerTest, EveryAnswerCarriesItsRequestIdAndHasOneAccessLine) {
  ServerOptions options;
  options.body_limit = 1024;
  options.bind_address = "127.0.0.1";
  auto server = Make(options);
  std::mutex mu;
  std::vector<log::Entry> entries;
  // The observer is called on whichever thread logs, so `entries` needs the mutex. It refers to
  // local variables and therefore has to be removed before they go out of scope.
  int observer = log::AddObserver([&](const log::Entry& e) {
    std::lock_guard lock(mu);
    entries.push_back(e);
  });
  // The byte counts are body sizes: 21 for the echo of "/log?a=1", 16 for the exception's message,
  // 0 for HEAD. Values of secret query fields must read "***", also when the request was rejected
  // for its size. A request line that cannot be parsed leaves "- -" in place of method and target.
  struct Case {
    const char* what;
    std::string bytes;
    std::string access;  // the access line's value up to the duration
    bool handler_entry;  // the handler wrote an entry
  } cases[] = {
      {"handled", "GET /log?a=1&apikey=s3cret HTTP/1.1\r\nHost: l\r\nConnection: close\r\n\r\n",
       "127.0.0.1 GET /log?a=1&apikey=*** 200 21B ", true},
      {"escaping error", "DELETE /throw HTTP/1.1\r\nHost: l\r\nConnection: close\r\n\r\n",
       "127.0.0.1 DELETE /throw 500 16B ", false},
      {"HEAD", "HEAD /log HTTP/1.0\r\n\r\n", "127.0.0.1 HEAD /log 200 0B ", true},
      {"malformed", "GET\r\n\r\n", "127.0.0.1 - - 400 11B ", false},
      {"oversized header", "GET /h?apikey=k HTTP/1.1\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n",
       "127.0.0.1 GET /h?apikey=*** 413 24B ", false},
      {"oversized body", "POST /big?password=p HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
       "127.0.0.1 POST /big?password=*** 413 24B ", false},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = Exchange(server->Port(), c.bytes).received;
    const auto at = reply.find("\r\nX-Request-Id: ");
    ASSERT_NE(at, std::string::npos) << reply;
    // "\r\nX-Request-Id: " is 16 characters long, so the value starts at at + 16. Searching from
    // at + 2 steps over the CRLF that was matched in front of the name and finds the one that ends
    // the value.
    const std::string id = reply.substr(at + 16, reply.find("\r\n", at + 2) - (at + 16));
    // The length of the id itself; that it equals the offset used above is a coincidence.
    ASSERT_EQ(id.size(), 16u) << id;
    EXPECT_TRUE(ids.insert(id).second) << "repeated id " << id;
    std::vector<log::Entry> mine;
    {
      // Nothing waits here for late entries, so the test also requires the access line to reach
      // the observers before the client sees its connection end.
      std::lock_guard lock(mu);
      for (const auto& e : entries)
        if (e.request_id == id) mine.push_back(e);
    }
    const auto is_access = [](const log::Entry& e) { return e.category == kAccessCategory && e.label == kAccessLabel; };
    // An ASSERT, since the iterator found next is dereferenced and must point at an entry.
    ASSERT_EQ(std::count_if(mine.begin(), mine.end(), is_access), 1);
    const log::Entry& access = *std::find_if(mine.begin(), mine.end(), is_access);
    // The level stays at info for failed requests too: the 400, 413 and 500 cases pass through
    // this check.
    EXPECT_EQ(access.level, log::Level::kInfo);
    // Compares a prefix only, since the duration that follows differs from run to run.
    EXPECT_EQ(access.value.rfind(c.access, 0), 0u) << access.value;
    EXPECT_TRUE(access.value.ends_with("ms")) << access.value;
    const bool logged_in_handler =
        std::any_of(mine.begin(), mine.end(), [](const log::Entry& e) { return e.label == "In handler"; });
    EXPECT_EQ(logged_in_handler, c.handler_entry);
  }
  log::RemoveObserver(observer);
  // No entry of a request leaks into another thread's later entries.
  log::Entry after{};
  int probe = log::AddObserver([&after](const log::Entry& e) { after = e; });
  log::Send("Outside", "");
  log::RemoveObserver(probe);
  EXPECT_EQ(after.request_id, "");
}

TEST_F(ServerTest, EscapingErrorAnswers500WithItsMessage) {
  auto server = Make();
  std::string reply = Get(server->Port(), "/throw");
  EXPECT_EQ(reply.rfind("HTTP/1.1 500", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n\r\nescaping \"error\""), std::string::npos);
}

TEST_F(ServerTest, AcceptsTls12And13AndRefusesTls11) {
  auto server = Make();
  // Equal lower and upper bounds leave the client one version, so a finished handshake proves that
  // the server takes that very version.
  EXPECT_TRUE(Exchange(server->Port(), kCloseRequest, TLS1_2_VERSION, TLS1_2_VERSION).handshake_ok);
  EXPECT_TRUE(Exchange(server->Port(), kCloseRequest, TLS1_3_VERSION, TLS1_3_VERSION).handshake_ok);
  EXPECT_FALSE(Exchange(server->Port(), kCloseRequest, TLS1_1_VERSION, TLS1_1_VERSION).handshake_ok);
}

TEST_F(ServerTest, Tls11CanBeReenabledForLegacyPeers) {
  auto server = Make({}, TlsVersion::kTls11);
  auto r = Exchange(server->Port(), kCloseRequest, TLS1_1_VERSION, TLS1_1_VERSION);
  EXPECT_TRUE(r.handshake_ok);
  // Goes beyond the handshake: a request must also get its answer over the old protocol.
  EXPECT_EQ(r.received.rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(ServerTest, Tls12OffersOnlyForwardSecretAeadSuites) {
  // Works on a copy of the path: "vlqz-http-test-123.pem" becomes "vlqz-http-test-123.rsa.pem",
  // and pem_ keeps its value for the other tests.
  const fs::path rsa_pem = fs::path(pem_).replace_extension(".rsa.pem");
  testing::WriteSelfSignedPem(rsa_pem, kPassword, testing::KeyType::kRsa2048);
  // The certificate's key decides whether ECDHE-ECDSA or ECDHE-RSA suites can be used at all. With
  // one server alone, a refused suite might only mean the wrong kind of key, so each row is tried
  // against both.
  auto ec_server = Make();
  auto rsa_server = Make({}, TlsVersion::kTls12, rsa_pem);
  struct Case {
    int version;
    const char* suite;
    bool with_ec_key;
    bool with_rsa_key;
  } cases[] = {
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true, false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", true, false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true, false},
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", false, true},
      {TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384", false, true},
      {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", false, true},
      // CBC, with SHA-1 or SHA-2 MACs.
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", false, false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA", false, false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256", false, false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384", false, false},
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA", false, false},
      {TLS1_2_VERSION, "ECDHE-RSA-AES256-SHA384", false, false},
      // No forward secrecy, or finite-field Diffie-Hellman.
      {TLS1_2_VERSION, "AES128-GCM-SHA256", false, false},
      {TLS1_2_VERSION, "AES256-SHA", false, false},
      {TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256", false, false},
      {TLS1_2_VERSION, "DHE-RSA-CHACHA20-POLY1305", false, false},
      // TLS 1.3 as OpenSSL offers it.
      {TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", true, true},
      {TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", true, true},
      {TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256", true, true},
  };
  for (const auto& c : cases) {
    // A suite this machine's TLS library was built or configured without
    // cannot be offered, so no server built on that library can take it: a
    // row that expects a refusal holds. A suite the server should take must
    // be offered.
    if (!c.with_ec_key && !c.with_rsa_key && !ClientCanOffer(c.version, c.suite)) continue;
    // A refusal must come back as "". The error text for a suite the client lacks would fail here,
    // which is what brings a missing required suite to light.
    EXPECT_EQ(Negotiate(ec_server->Port(), c.version, c.suite), c.with_ec_key ? c.suite : "") << c.suite;
    EXPECT_EQ(Negotiate(rsa_server->Port(), c.version, c.suite), c.with_rsa_key ? c.suite : "") << c.suite;
  }
  fs::remove(rsa_pem);
}

TEST_F(ServerTest, LegacyMinimumAddsCbcSuitesForTls11ClientsOnly) {
  auto server = Make({}, TlsVersion::kTls11);
  // The same CBC suite appears under two versions: ECDHE-ECDSA-AES128-SHA has to work over TLS 1.1
  // and be refused over TLS 1.2, so lowering the minimum must not widen what newer clients can
  // get.
  struct Case {
    int version;
    const char* suite;
    bool accepted;
  } cases[] = {
      {TLS1_1_VERSION, "ECDHE-ECDSA-AES128-SHA", true},        {TLS1_1_VERSION, "ECDHE-ECDSA-AES256-SHA", true},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", false},       {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384", false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true}, {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", true},
  };
  for (const auto& c : cases) {
    // The version prints as its number on the wire, for example 303 for TLS 1.2.
    EXPECT_EQ(Negotiate(server->Port(), c.version, c.suite), c.accepted ? c.suite : "")
        << c.suite << " over " << std::hex << c.version;
  }
  // TLS 1.0 stays refused.
  EXPECT_EQ(Negotiate(server->Port(), TLS1_VERSION, "ECDHE-ECDSA-AES128-SHA"), "");
}

TEST_F(ServerTest, PlainHttpOnTheTlsPortGetsAPlainTextAnswer) {
  auto server = Make();
  // The second request carries 70,000 bytes of body. Closing a TCP socket while received data is
  // still unread can reset the connection and lose the answer, so the server has to deal with that
  // input for its reply to arrive.
  for (const std::string& request : {std::string("GET /api_v1/TestConnection HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                                     "POST / HTTP/1.0\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x')}) {
    std::string reply = PlainExchange(server->Port(), request);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\n\r\nThis port speaks HTTPS"), std::string::npos) << reply;
  }
  // Proves that the plain requests were turned away before the handler; the request over TLS comes
  // after this check.
  EXPECT_EQ(handled_, 0);
  EXPECT_EQ(Get(server->Port(), "/tls").rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(ServerTest, AKeptConnectionServesEachRequestWithItsOwnHandlerCallInOrder) {
  ServerOptions options;
  options.max_connections = 1;  // idle kept connections hold no handler
  auto server = Make(options);
  TlsClient first(server->Port());
  TlsClient second(server->Port());
  ASSERT_TRUE(first.connected() && second.connected());
  // The steps alternate between two connections. A second request without a query or X-Thing must
  // show empty fields, although the first one on the same connection had both.
  struct Step {
    TlsClient* client;
    std::string target;
    std::string extra;
    std::string body;
  } steps[] = {
      {&first, "/a?a=1", "X-Thing: one\r\n", "GET /a q=1 h=one body="},
      {&second, "/b", "", "GET /b q= h= body="},
      {&first, "/c", "", "GET /c q= h= body="},  // nothing of /a carries over
      {&second, "/d?a=4", "X-Thing: four\r\n", "GET /d q=4 h=four body="},
  };
  for (const auto& step : steps) {
    auto res = step.client->Get(step.target, step.extra);
    ASSERT_TRUE(res) << step.target;
    EXPECT_EQ(res->body(), step.body);
    EXPECT_EQ(ConnectionHeader(res), "") << step.target;  // HTTP/1.1: kept without saying so
  }
  // Four requests made four handler calls but took just two sockets, so the connections really
  // were reused.
  EXPECT_EQ(handled_, 4);
  EXPECT_EQ(server->OpenConnections(), 2u);

  // Pipelined: three requests in one write, answered in order.
  first.Send(
      "GET /p1 HTTP/1.1\r\nHost: l\r\n\r\n"
      "POST /p2 HTTP/1.1\r\nHost: l\r\nContent-Length: 3\r\n\r\nxyz"
      "GET /p3 HTTP/1.1\r\nHost: l\r\nConnection: close\r\n\r\n");
  for (const char* expected : {"GET /p1 q= h= body=", "POST /p2 q= h= body=xyz", "GET /p3 q= h= body="}) {
    auto res = first.Read();
    ASSERT_TRUE(res) << expected;
    EXPECT_EQ(res->body(), expected);
  }
  EXPECT_TRUE(first.ClosedWithin(2s));
}

TEST_F(ServerTest, ConnectionsCloseWhenTheyShould) {
  const std::string kGet = "GET / HTTP/1.1\r\nHost: l\r\n\r\n";
  // Every case names its own options and pairs requests[i] with connection[i], so the two lists
  // must have the same length. With keep_alive_requests at 3, the headers read "", "", "close":
  // the answer that reaches the limit announces the end itself.
  struct Case {
    const char* what;
    ServerOptions options;
    std::vector<std::string> requests;
    // The Connection header of each answer; the last answer ends the connection.
    std::vector<std::string> connection;
  } cases[] = {
      {"client asks to close", {}, {kGet, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n"}, {"", "close"}},
      {"HTTP/1.0", {}, {"GET / HTTP/1.0\r\n\r\n"}, {"close"}},
      {"HTTP/1.0 asking to keep",
       {},
       {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET / HTTP/1.0\r\n\r\n"},
       {"keep-alive", "close"}},
      {"request limit", {.keep_alive_requests = 3}, {kGet, kGet, kGet}, {"", "", "close"}},
      {"keep-alive off", {.keep_alive_timeout = 0ms}, {kGet}, {"close"}},
      {"oversized body",
       {.body_limit = 1024},
       {kGet, "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b')},
       {"", "close"}},
      {"malformed request", {}, {kGet, "GET\r\n\r\n"}, {"", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = Make(c.options);
    TlsClient client(server->Port());
    ASSERT_TRUE(client.connected());
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      // Each request waits for the answer to the one before, so none of these cases depends on
      // pipelining.
      client.Send(c.requests[i]);
      auto res = client.Read();
      EXPECT_EQ(ConnectionHeader(res), c.connection[i]) << "answer " << i;
    }
    // The header is only an announcement; this checks that the socket really closes and that
    // nothing follows the last answer.
    EXPECT_TRUE(client.ClosedWithin(2s));
  }
}

TEST_F(ServerTest, AnIdleKeptConnectionClosesAfterTheKeepAliveTimeout) {
  ServerOptions options;
  options.keep_alive_timeout = 400ms;
  auto server = Make(options);
  TlsClient client(server->Port());
  ASSERT_TRUE(client.Get("/one"));
  // Half the time-out. If the idle time ran on from the first answer instead of starting again,
  // the connection would close about 200 ms after the second one and miss the 300 ms bound below.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(client.Get("/two")) << "closed before the time-out";
  const auto idle_since = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ClosedWithin(3s));
  // 100 ms below the time-out, because the server starts counting before this client has read the
  // answer and taken its own time.
  EXPECT_GE(std::chrono::steady_clock::now() - idle_since, 300ms);
  // The server counts the connection out just after closing it.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (server->OpenConnections() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server->OpenConnections(), 0u);
}

TEST_F(ServerTest, AtTheOpenSocketBoundTheLongestIdleKeptConnectionMakesRoom) {
  ServerOptions options;
  options.max_open_connections = 4;
  // Far longer than the test runs, so a kept connection that closes was closed to make room, not
  // for being idle too long.
  options.keep_alive_timeout = 30s;
  auto server = Make(options);
  // Held by pointer because a TlsClient contains an io_context and can be neither copied nor
  // moved.
  std::vector<std::unique_ptr<TlsClient>> kept;
  for (int i = 0; i < 4; ++i) {
    kept.push_back(std::make_unique<TlsClient>(server->Port()));
    ASSERT_TRUE(kept.back()->Get("/kept" + std::to_string(i))) << i;
  }
  // Waking the second oldest makes the oldest idle longest.
  ASSERT_TRUE(kept[1]->Get("/again"));
  ASSERT_TRUE(kept[0]->Get("/again"));
  // From longest to shortest idle, the order is now 2, 3, 1, 0, so kept[2] is the one that has to
  // make room for the fifth socket.
  EXPECT_EQ(server->OpenConnections(), 4u);
  EXPECT_EQ(Get(server->Port(), "/new").rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_TRUE(kept[2]->ClosedWithin(2s)) << "the longest idle one was not closed";
  // The others are probed with a request, since ClosedWithin() would itself close a connection
  // that is still open once its wait ran out.
  for (int i : {0, 1, 3}) EXPECT_TRUE(kept[i]->Get("/still")) << i;
}

TEST_F(ServerTest, BadInputGetsAnErrorStatusAndTheServerGoesOn) {
  ServerOptions options;
  options.body_limit = 1024;
  auto server = Make(options);
  struct Case {
    const char* what;
    std::string bytes;
    const char* status;  // nullptr: connection closed without an answer
  } cases[] = {
      {"garbage", std::string("\x01\x02 garbage \xff\xfe\r\n\r\n", 18), "HTTP/1.1 400"},
      {"bad request line", "GET\r\n\r\n", "HTTP/1.1 400"},
      {"oversized header", "GET / HTTP/1.1\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n", "HTTP/1.1 413"},
      {"oversized body", "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    std::string reply = Exchange(server->Port(), c.bytes).received;
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.what << ": " << reply.substr(0, 40);
    // A good request after each bad one shows that the failure stayed with its own connection.
    EXPECT_EQ(Get(server->Port(), "/ok").rfind("HTTP/1.1 200", 0), 0u) << "after " << c.what;
  }
  // A truncated request from a client that goes away.
  Exchange(server->Port(), "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc", 0, 0, true);
  // Plain text on the TLS port.
  {
    asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), server->Port()});
    asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
    boost::system::error_code ec;
    char buf[256];
    // Waits until the server has reacted to the plain text, so the request below comes after that
    // and not at the same time.
    s.read_some(asio::buffer(buf), ec);
  }
  EXPECT_EQ(Get(server->Port(), "/still").rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(ServerTest, IdleClientIsDroppedWhileOthersAreServed) {
  ServerOptions options;
  // The time limit covers the handshake too, so a socket that stays silent from the start falls
  // under it.
  options.header_timeout = 300ms;
  auto server = Make(options);
  asio::io_context ioc;
  tcp::socket idle(ioc);
  idle.connect({asio::ip::make_address("127.0.0.1"), server->Port()});  // never says anything
  EXPECT_EQ(Get(server->Port(), "/other").rfind("HTTP/1.1 200", 0), 0u);
  boost::system::error_code ec;
  char buf[16];
  idle.read_some(asio::buffer(buf), ec);  // returns once the server drops it
  // The test leaves open whether the server ends the socket in an orderly way or with a reset.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

// A handler that blocks until released, counting the ones inside.
struct Gate {
  // Guards `inside` and `open`. One condition variable serves both handlers and tests, which is
  // why its signals go to all waiters and each waiter checks its own condition.
  std::mutex mu;
  std::condition_variable cv;
  // Grows with every Pass() and is not lowered when a handler leaves, so WaitInside(n) is met by n
  // entries in total.
  int inside = 0;
  // Stays true once set: a handler that arrives after Open() passes straight through.
  bool open = false;
  void Pass() {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    // The bound lets a held handler end by itself when a failing test leaves without opening the
    // gate. The handler then goes on as if it had been released.
    cv.wait_for(lock, 20s, [&] { return open; });
  }
  bool WaitInside(int n) {
    std::unique_lock lock(mu);
    // Shorter than the 20 s in Pass(), so a test that waits in vain gives up before the handlers
    // it holds let go.
    return cv.wait_for(lock, 10s, [&] { return inside >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST_F(ServerTest, RequestsBeyondTheHandlerLimitWaitForAHandlerButNotForIdleSockets) {
  // Declared before the server so that it is destroyed after it: handlers use the gate by
  // reference on the server's threads.
  Gate gate;
  ServerOptions options;
  options.port = 0;
  options.max_connections = 1;
  TlsSettings tls{pem_.string(), pem_.string(), [] { return std::string(kPassword); }};
  Server server(options, tls, [&](const Request& req, Response& res) {
    if (req.PathInfo() == "/block") gate.Pass();
    res.SetContent("done " + req.PathInfo());
  });
  server.Start();
  // Sockets that never send anything hold no handler.
  asio::io_context ioc;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 20; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({asio::ip::make_address("127.0.0.1"), server.Port()});
  }
  EXPECT_NE(Get(server.Port(), "/free").find("done /free"), std::string::npos);

  std::string blocked_reply;
  std::thread blocked([&] { blocked_reply = Get(server.Port(), "/block"); });
  // Makes sure that "/block" holds the one handler before the second request is sent; otherwise
  // "/waiting" might come first and be served at once.
  ASSERT_TRUE(gate.WaitInside(1));
  // The only handler is busy: the next request is read, then waits for it.
  std::atomic<bool> done{false};
  std::string reply;
  std::thread waiter([&] {
    reply = Get(server.Port(), "/waiting");
    done = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(done) << "served although the only handler was busy";
  gate.Open();
  // Both threads are joined before their strings are read, which is what makes the unlocked access
  // to the two replies correct.
  blocked.join();
  waiter.join();
  EXPECT_NE(blocked_reply.find("done /block"), std::string::npos) << blocked_reply;
  EXPECT_NE(reply.find("done /waiting"), std::string::npos) << reply;
}

TEST_F(ServerTest, HandshakesGoOnWhileEveryHandlerIsBusy) {
  Gate gate;
  ServerOptions options;
  options.port = 0;
  options.max_connections = 2;
  TlsSettings tls{pem_.string(), pem_.string(), [] { return std::string(kPassword); }};
  Server server(options, tls, [&](const Request&, Response& res) {
    gate.Pass();
    res.SetContent("ok");
  });
  server.Start();
  std::vector<std::thread> busy;
  for (int i = 0; i < 2; ++i) busy.emplace_back([&] { Get(server.Port(), "/"); });
  ASSERT_TRUE(gate.WaitInside(2));
  // Handshakes do not need a handler thread.
  for (int i = 0; i < 3; ++i) {
    asio::io_context ioc;
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_verify_mode(ssl::verify_none);
    ssl::stream<tcp::socket> stream(ioc, ctx);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.Port()});
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::client, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  // Has to come before the joins, or they would wait until the handlers gave up on the gate after
  // 20 s.
  gate.Open();
  for (auto& t : busy) t.join();
}

// One event loop: a handler blocked on it must not keep the loop from its
// other connections (they are handed to another thread), and once released
// its answer still arrives and its connection goes on serving.
TEST_F(ServerTest, ASlowHandlerDoesNotHoldUpItsLoopsOtherConnections) {
  Gate gate;
  ServerOptions options;
  options.port = 0;
  // A single loop forces both kept connections and the new ones onto the loop that the blocked
  // handler started on.
  options.event_threads = 1;
  TlsSettings tls{pem_.string(), pem_.string(), [] { return std::string(kPassword); }};
  Server server(options, tls, [&](const Request& req, Response& res) {
    if (req.PathInfo() == "/block") gate.Pass();
    res.SetContent("done " + req.PathInfo());
  });
  server.Start();
  TlsClient kept(server.Port());
  TlsClient idle(server.Port());  // connected before the loop was blocked
  ASSERT_TRUE(kept.connected() && idle.connected());
  kept.Send("GET /block HTTP/1.1\r\nHost: l\r\n\r\n");
  ASSERT_TRUE(gate.WaitInside(1));

  for (int i = 0; i < 3; ++i) {    // one of the loop's kept connections, and new ones
    auto res = idle.Get("/idle");  // nothing within 5 s fails here
    // Releases the blocked handler before the ASSERT leaves the test, so that cleaning up need not
    // wait for the gate's time-out.
    if (!res) gate.Open();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body(), "done /idle");
    EXPECT_NE(Get(server.Port(), "/new").find("done /new"), std::string::npos);
  }
  gate.Open();
  // The answer to "/block" must still arrive on the connection it was asked on, although other
  // requests were served in the meantime.
  auto blocked = kept.Read();
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->body(), "done /block");
  auto next = kept.Get("/after");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "done /after");
  server.Stop();
  EXPECT_FALSE(server.Active());
}

// Raises this process's descriptor limit for tests that hold thousands of
// sockets at both ends; returns the limit.
rlim_t RaiseOwnDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // A process may raise its soft limit up to the hard one without special rights. The new limit
  // stays in force for the tests that run later in this process.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

TEST_F(ServerTest, ThousandsOfIdleAndTricklingSocketsDoNotDelayANewClient) {
  constexpr int kIdle = 3000;
  constexpr int kTrickling = 50;
  // Both ends of each connection live in this process: 2 * 3050 sockets plus 200 for everything
  // else makes 6300 descriptors.
  if (RaiseOwnDescriptorLimit() < 2 * (kIdle + kTrickling) + 200) GTEST_SKIP() << "descriptor limit too low";
  ServerOptions options;
  // Far fewer handlers than sockets: if a waiting socket took up a handler, these would be gone
  // long before the new client came.
  options.max_connections = 8;
  auto server = Make(options);
  asio::io_context ioc;
  std::vector<tcp::socket> idle;
  idle.reserve(kIdle + kTrickling);
  for (int i = 0; i < kIdle + kTrickling; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({asio::ip::make_address("127.0.0.1"), server->Port()});
  }
  // The trickling ones start a TLS record and add a byte now and then.
  std::atomic<bool> trickle{true};
  // The vector is complete before this thread starts and is not resized afterwards, so indexing it
  // from here needs no lock. One byte per socket and round, 100 ms apart, means that the thread is
  // finished after about half a second even if nobody stops it.
  std::thread trickler([&] {
    const unsigned char record_start[] = {0x16, 0x03, 0x01, 0x02, 0x00};
    for (std::size_t i = 0; trickle && i < sizeof record_start; ++i) {
      for (int t = kIdle; t < kIdle + kTrickling; ++t) {
        boost::system::error_code ec;
        asio::write(idle[t], asio::buffer(&record_start[i], 1), ec);
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  // Wait until the server holds them all, so that the new client meets them.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (server->OpenConnections() < kIdle + kTrickling && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(server->OpenConnections(), std::size_t{kIdle + kTrickling});

  const auto start = std::chrono::steady_clock::now();
  std::string reply = Get(server->Port(), "/new");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  // Generous: the tight figure is measured in bench/.
  EXPECT_LT(took, 5s);
  // The default header_timeout of 10 s runs for these sockets as well, so filling the server and
  // serving the new client must fit into it for the count to hold.
  EXPECT_GE(server->OpenConnections(), std::size_t{kIdle + kTrickling}) << "the idle sockets were dropped";
  trickle = false;
  trickler.join();
}

TEST_F(ServerTest, AStormOfOneShotSocketsDrains) {
  constexpr int kSockets = 2000;
  auto server = Make();
  for (int i = 0; i < kSockets; ++i) {
    asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), server->Port()});
    // Half of the sockets vanish without a word and the other half in the middle of a record, so
    // the server must notice the close in both states.
    if (i % 2) asio::write(s, asio::buffer(std::string("\x16\x03\x01", 3)));  // half a record, then gone
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server->OpenConnections() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server->OpenConnections(), 0u);
  EXPECT_EQ(Get(server->Port(), "/after").rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(ServerTest, OpenSocketBoundMakesNewClientsWaitForAClose) {
  ServerOptions options;
  options.max_open_connections = 20;
  auto server = Make(options);
  asio::io_context ioc;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 20; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({asio::ip::make_address("127.0.0.1"), server->Port()});
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (server->OpenConnections() < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // These sockets have not finished a handshake, so they are not idle kept connections, which the
  // server may close to make room. The bound can therefore make a new client wait.
  ASSERT_EQ(server->OpenConnections(), 20u);
  std::atomic<bool> done{false};
  std::string reply;
  std::thread waiter([&] {
    reply = Get(server->Port(), "/waiting");
    done = true;
  });
  // Well below the default header_timeout of 10 s, after which the server would drop silent
  // sockets and free places by itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(done) << "a socket beyond the bound was served";
  EXPECT_LE(server->OpenConnections(), 20u);
  // Frees a single place; the waiting client must get it without connecting again.
  idle.front().close();
  waiter.join();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
}

TEST_F(ServerTest, MoreConnectionsThanSpareThreadsAreServedAtOnce) {
  // Each handler waits until all of them are running: that only happens when
  // the server starts threads beyond the spare ones for the burst.
  constexpr int kClients = 6;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  ServerOptions options;
  options.port = 0;
  options.spare_threads = 2;
  TlsSettings tls{pem_.string(), pem_.string(), [] { return std::string(kPassword); }};
  Server server(options, tls, [&](const Request&, Response& res) {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    // The reply says how the wait ended: "alone" means that the six handlers did not all run at
    // the same time within 10 s.
    bool together = cv.wait_for(lock, 10s, [&] { return inside >= kClients; });
    res.SetContent(together ? "together" : "alone");
  });
  server.Start();
  for (int round = 0; round < 2; ++round) {  // the second burst after the extra threads retired
    SCOPED_TRACE(round);
    {
      std::lock_guard lock(mu);
      // The clients of the previous round have been joined by now, so no handler is still waiting
      // on the old count. Without the reset, the second burst would meet the condition at once and
      // prove nothing.
      inside = 0;
    }
    std::vector<std::string> replies(kClients);
    std::vector<std::thread> clients;
    // `i` is captured by value because the loop goes on changing it. Each thread writes its own
    // element of `replies`, so no lock is needed.
    for (int i = 0; i < kClients; ++i) clients.emplace_back([&, i] { replies[i] = Get(server.Port(), "/gate"); });
    for (auto& c : clients) c.join();
    for (const auto& r : replies) {
      EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r;
      EXPECT_NE(r.find("together"), std::string::npos) << r;
    }
  }
  server.Stop();
  EXPECT_FALSE(server.Active());
}

// Run out of descriptors (in a child process, with a low limit) while a
// connection is being accepted: the connection already accepted must still be
// answered, the process must not end, and once descriptors are free the
// server must accept again. Returns the child's exit code.
int ServeAfterDescriptorsRanOut(const fs::path& pem) {
  ::alarm(30);  // a server that stopped answering ends the child instead of hanging the test
  // Sets the hard limit along with the soft one, because Start() raises the soft limit to the hard
  // one and would undo a lower soft limit alone.
  rlimit limit{256, 256};
  // Each step that can fail returns a code of its own, 10 to 15, so the child's exit status names
  // the step; 0 means that the server recovered.
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
  ServerOptions options;
  options.port = 0;
  options.spare_threads = 1;
  TlsSettings tls{pem.string(), pem.string(), [] { return std::string(kPassword); }};
  Server server(options, tls, [](const Request&, Response& res) { res.SetContent("ok"); });
  server.Start();
  std::this_thread::sleep_for(100ms);  // the one spare thread is waiting in accept

  // The client's own descriptors first: its reactor and its socket.
  asio::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_none);
  ssl::stream<tcp::socket> stream(ioc, ctx);
  // Opened now, since connect() would otherwise open the socket itself later, when no descriptor
  // may be left for it.
  stream.next_layer().open(tcp::v4());
  std::vector<int> fillers;
  // Duplicates standard input until the limit stops it, so descriptor 0 must be open; if it is
  // not, the list stays empty and the next check returns 11.
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  if (fillers.size() < 2) return 11;
  for (int i = 0; i < 2; ++i) {  // room for the accepted connection and little else
    ::close(fillers.back());
    fillers.pop_back();
  }

  boost::system::error_code ec;
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.Port()}, ec);
  if (ec) return 12;
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return 13;
  const std::string request = "GET /first HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  asio::write(stream, asio::buffer(request), ec);
  std::string received;
  char buf[1024];
  for (;;) {
    std::size_t n = stream.read_some(asio::buffer(buf), ec);
    received.append(buf, n);
    if (ec) break;
  }
  if (received.find("\r\n\r\nok") == std::string::npos) return 14;

  for (int fd : fillers) ::close(fd);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // A failed handshake gives an empty string and counts as "not yet": accepting may be delayed
    // for a moment after the descriptors come back.
    if (Get(server.Port(), "/again").find("\r\n\r\nok") != std::string::npos) return 0;
    std::this_thread::sleep_for(100ms);
  }
  return 15;
}

TEST_F(ServerTest, RunningOutOfDescriptorsNeitherCrashesNorDeafensTheServer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to check and report";
#endif
  // This style runs the test program anew for the child instead of continuing in a bare fork,
  // which matters in a process that has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit ends the child with the function's result at once, without running static destructors or
  // exit handlers.
  EXPECT_EXIT(std::_Exit(ServeAfterDescriptorsRanOut(pem_)), ::testing::ExitedWithCode(0), "");
}

TEST_F(ServerTest, PortInUseFailsStart) {
  auto first = Make();
  ServerOptions options;
  options.port = first->Port();
  // Has no certificate, which alone does not keep a server from starting, so the error must come
  // from the taken port. The message has to name that port.
  Server second(options, {}, [](const Request&, Response&) {});
  try {
    second.Start();
    FAIL() << "second server started on a taken port";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(first->Port())), std::string::npos) << e.what();
  }
}

TEST_F(ServerTest, WithoutCertificateStartsButHandshakesFail) {
  Server server({.port = 0}, {}, [](const Request&, Response&) {});
  server.Start();
  // The request does not ask to close, which does not matter here: Exchange returns as soon as the
  // handshake fails.
  EXPECT_FALSE(Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n").handshake_ok);
}

TEST_F(ServerTest, WrongKeyPasswordFailsStart) {
  TlsSettings tls{pem_.string(), pem_.string(), [] { return std::string("wrong"); }};
  Server server({.port = 0}, tls, [](const Request&, Response&) {});
  EXPECT_THROW(server.Start(), Error);
}

TEST_F(ServerTest, StopWaitsForRunningRequestsAndReleasesThePort) {
  auto server = Make();
  std::uint16_t port = server->Port();
  std::thread slow([&] { Get(port, "/slow"); });
  // Gives the client time to get its request into the handler, which sleeps for 200 ms, so Stop()
  // meets a request that is still running.
  std::this_thread::sleep_for(50ms);
  server->Stop();
  slow.join();
  EXPECT_FALSE(server->Active());
  ServerOptions options;
  options.port = port;
  // Binding the same port again right away shows that Stop() has released it; the empty TLS
  // settings are enough for that.
  Server again(options, {}, [](const Request&, Response&) {});
  EXPECT_NO_THROW(again.Start());
}

}  // namespace
}  // namespace vlqz::http
