/*
 * Drives a running MetricsServer over real loopback connections and checks status, headers and
 * body of its answers. Request opens a new connection per call, as the server closes after one
 * answer. The first test flips an atomic flag that the health callback reads on the server's
 * thread, so the same server answers 200 or 503. The second covers the listening address and a
 * start that must throw.
 */
#include "platform/metrics/metrics_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <string>

#include "base/error.h"
#include "platform/metrics/metrics.h"

namespace vlqz::metrics {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

bhttp::response<bhttp::string_body> Request(std::uint16_t port, bhttp::verb method, const std::string& target) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect({asio::ip::make_address("127.0.0.1"), port});
  bhttp::request<bhttp::empty_body> request(method, target, 11);
  request.set(bhttp::field::host, "127.0.0.1");
  bhttp::write(stream, request);
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> response;
  // The answer to a HEAD announces a Content-Length but sends no body. Without skip(true) the
  // parser would wait for those bytes and the read would fail when the connection closes.
  if (method == bhttp::verb::head) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.skip(true);
    bhttp::read(stream, buffer, parser);
    return parser.release();
  }
  bhttp::read(stream, buffer, response);
  return response;
}

TEST(MetricsServerTest, ServesMetricsAndHealth) {
  std::atomic<bool> healthy{true};
  // Port 0 lets the system pick a free port, so Port() is asked after Start().
  MetricsServer server({"127.0.0.1", 0}, [&]() -> std::optional<std::string> {
    if (healthy) return std::nullopt;
    return "database: no answer within 1 s";
  });
  server.Start();
  CountLogin(false);

  auto metrics = Request(server.Port(), bhttp::verb::get, "/metrics");
  EXPECT_EQ(metrics.result_int(), 200);
  EXPECT_EQ(metrics[bhttp::field::content_type], "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics.body().find("# TYPE vlqz_logins_total counter"), std::string::npos) << metrics.body();

  struct Case {
    bhttp::verb method;
    std::string target;
    bool healthy;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {bhttp::verb::get, "/healthz", true, 200, "ok\n"},
      {bhttp::verb::get, "/healthz?verbose=1", true, 200, "ok\n"},
      {bhttp::verb::get, "/healthz", false, 503, "database: no answer within 1 s\n"},
      {bhttp::verb::get, "/api_v1/TestConnection", true, 404, ""},
      {bhttp::verb::post, "/metrics", true, 405, ""},
  };
  for (const Case& c : cases) {
    healthy = c.healthy;
    auto r = Request(server.Port(), c.method, c.target);
    EXPECT_EQ(r.result_int(), c.status) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body(), c.body) << c.target;
    }
  }
  healthy = false;
  auto head = Request(server.Port(), bhttp::verb::head, "/healthz");
  EXPECT_EQ(head.result_int(), 503);
  // The reason has 30 characters and the newline makes 31.
  EXPECT_EQ(head[bhttp::field::content_length], "31");  // the GET body's length, no body
  EXPECT_EQ(head.body(), "");
  server.Stop();
}

TEST(MetricsServerTest, ListensOnItsAddressOnlyAndRefusesRubbish) {
  MetricsServer server({"127.0.0.1", 0}, nullptr);
  server.Start();
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  // The error_code overload reports the refused connection in ec instead of throwing.
  s.connect({asio::ip::make_address("::1"), server.Port()}, ec);
  EXPECT_TRUE(ec) << "reachable on ::1";

  // Construction accepts the bad address; Start() is what throws.
  MetricsServer bad({"not-an-address", 0}, nullptr);
  EXPECT_THROW(bad.Start(), Error);
}

}  // namespace
}  // namespace vlqz::metrics
