/*
 * Runs asynchronous Beast operations as blocking calls: a deadline is set on the TCP layer, an
 * operation is started, and the io_context runs until the handler has stored the outcome in a
 * local. The constructor connects and handshakes, Request() and Send() write, and Read() parses
 * one answer out of a buffer that outlives the call. Bytes received past that answer stay in the
 * buffer for the next Read(), so pipelined answers can be taken one by one. Https() wraps a single
 * Request() on a temporary connection.
 */
#include "tests/https_client.h"

#include <cctype>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "platform/http/name_value_list.h"
#include "base/text.h"

namespace vlqz::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;

std::string HttpsReply::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (EqualsIgnoreCase(n, name)) return v;
  return {};
}

// Asynchronous operations run to completion on the connection's own
// io_context; the stream's deadline bounds each of them.
struct HttpsConnection::State {
  explicit State(std::chrono::milliseconds t) : ctx(ssl::context::tls_client), stream(ioc, ctx), timeout(t) {
    stream.set_verify_mode(ssl::verify_none);
  }
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream); }
  void Run() {
    // run() leaves the context stopped once it is out of work; without restart() the next
    // operation would return at once, its handler not called.
    ioc.restart();
    ioc.run();
  }

  // The stream refers to ioc and ctx, so both must be declared before it: they are then
  // constructed first and destroyed last.
  asio::io_context ioc;
  ssl::context ctx;
  beast::ssl_stream<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  std::chrono::milliseconds timeout;
  bool connected = false;
  std::string error;
};

HttpsConnection::HttpsConnection(unsigned short port, std::chrono::milliseconds timeout)
    : state_(std::make_unique<State>(timeout)) {
  beast::error_code ec;
  // One deadline covers connect and handshake together, as it is not renewed between them.
  state_->tcp().expires_after(timeout);
  state_->tcp().async_connect({asio::ip::make_address("127.0.0.1"), port}, [&](beast::error_code e) { ec = e; });
  state_->Run();
  if (!ec) {
    state_->stream.async_handshake(ssl::stream_base::client, [&](beast::error_code e) { ec = e; });
    state_->Run();
  }
  state_->connected = !ec;
  if (ec) state_->error = ec.message();
}

HttpsConnection::~HttpsConnection() = default;

bool HttpsConnection::connected() const { return state_->connected; }
const std::string& HttpsConnection::error() const { return state_->error; }

bool HttpsConnection::Send(const std::string& bytes) {
  beast::error_code ec;
  state_->tcp().expires_after(state_->timeout);
  asio::async_write(state_->stream, asio::buffer(bytes), [&](beast::error_code e, std::size_t) { ec = e; });
  state_->Run();
  if (ec) state_->error = ec.message();
  return !ec;
}

HttpsReply HttpsConnection::Read() {
  HttpsReply reply;
  reply.connected = state_->connected;
  bhttp::response_parser<bhttp::string_body> parser;
  // 64 MiB, above Beast's default for responses, so that a large answer does not fail the parse.
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code ec;
  state_->tcp().expires_after(state_->timeout);
  bhttp::async_read(state_->stream, state_->buffer, parser, [&](beast::error_code e, std::size_t) { ec = e; });
  state_->Run();
  if (ec) {
    reply.error = state_->error = ec.message();
    return reply;
  }
  auto res = parser.release();
  reply.status = res.result_int();
  for (const auto& f : res.base()) reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  reply.body = std::move(res.body());
  return reply;
}

HttpsReply HttpsConnection::Request(const std::string& method, const std::string& target,
                                    const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& body, unsigned version) {
  // `connected` stays false here but is true after a failed write below, so a caller can tell a
  // connection that never came up from one that broke later.
  if (!state_->connected) {
    HttpsReply reply;
    reply.error = state_->error;
    return reply;
  }
  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, version};
  req.set(bhttp::field::host, "localhost");
  // set() replaces a field of the same name: a caller's Host wins over "localhost", and of two
  // equal names the last is sent.
  for (const auto& [n, v] : headers) req.set(n, v);
  req.body() = body;
  // Derives the length header from the body, so it must come after the body is assigned.
  req.prepare_payload();
  beast::error_code ec;
  state_->tcp().expires_after(state_->timeout);
  bhttp::async_write(state_->stream, req, [&](beast::error_code e, std::size_t) { ec = e; });
  state_->Run();
  if (ec) {
    HttpsReply reply;
    reply.connected = true;
    reply.error = state_->error = ec.message();
    return reply;
  }
  return Read();
}

bool HttpsConnection::ClosedByServerWithin(std::chrono::milliseconds wait) {
  if (state_->buffer.size() > 0) return false;  // an answer nobody read
  char byte;
  beast::error_code ec;
  std::size_t n = 0;
  state_->tcp().expires_after(wait);
  state_->stream.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code e, std::size_t got) {
    ec = e;
    n = got;
  });
  state_->Run();
  // A byte received (n = 1) or a time-out means not closed; any other error counts as closed, a
  // reset as well as an orderly end.
  return n == 0 && ec && ec != beast::error::timeout;
}

std::string PercentEncode(const std::string& text) {
  std::string out;
  // unsigned char keeps bytes from 0x80 up non-negative, as isalnum() requires. "a b" becomes
  // "a%20b".
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      AppendHexByte(out, c);
    }
  }
  return out;
}

HttpsReply Https(unsigned short port, const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  HttpsConnection connection(port);
  auto with_close = headers;
  bool has_connection = false;
  for (const auto& [n, v] : headers) has_connection = has_connection || EqualsIgnoreCase(n, "Connection");
  if (!has_connection) with_close.emplace_back("Connection", "close");
  return connection.Request(method, target, with_close, body);
}

}  // namespace vlqz::testing
