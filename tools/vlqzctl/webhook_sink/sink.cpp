/*
 * Runs an HTTP or HTTPS receiver on one io_context thread. The accept loop makes a Session for
 * each connection, which goes from handshake (TLS only) to reading, printing, waiting and
 * answering, then reads again or lets the connection end. Sessions share one State with the
 * options and the counters that number requests and decide when to stop. The constructor of Sink
 * binds and listens; connections are served only inside Run.
 */
#include "tools/vlqzctl/webhook_sink/sink.h"

#include "webhooks/delivery/signature.h"

#include <csignal>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "tools/vlqzctl/webhook_sink/self_signed_context.h"

namespace vlqzctl::webhook_sink {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// 64 MiB for one body. A longer one makes the read fail, so the request is neither printed nor
// numbered and its connection ends.
constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;

// What every connection shares. Everything runs on the one io_context thread.
struct State {
  SinkOptions options;
  asio::io_context ioc;
  long received = 0;
  long answered = 0;
  long handshakes = 0;
};

// The client may already be gone, and then the address cannot be read; "?" stands in instead of an
// exception.
std::string Peer(const tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "?";
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// The status request `number` (counted from 1) is answered with.
int StatusFor(const SinkOptions& options, long number) {
  // With fail_every 3, request 6 gives 6 % 3 == 0 and so 500, while 7 gets the normal status. The
  // first test also keeps 0 from being used as a divisor. Print and Answer both ask here with the
  // same number, so the printed status matches the one sent.
  if (options.fail_every > 0 && number % options.fail_every == 0) return 500;
  return options.status;
}

void Print(State& state, long number, const std::string& peer, const http::request<http::string_body>& request) {
  std::FILE* out = state.options.out;
  std::fprintf(out, "--- request %ld from %s\n", number, peer.c_str());
  // The version is held as one number, 11 for HTTP/1.1, so division and remainder by 10 give its
  // two parts.
  std::fprintf(out, "%s %s HTTP/%u.%u\n", std::string(request.method_string()).c_str(),
               std::string(request.target()).c_str(), request.version() / 10, request.version() % 10);
  for (const auto& field : request)
    std::fprintf(out, "%s: %s\n", std::string(field.name_string()).c_str(), std::string(field.value()).c_str());
  std::fputc('\n', out);
  // Written by length, because a body may contain zero bytes, at which a %s would stop.
  std::fwrite(request.body().data(), 1, request.body().size(), out);
  std::fputc('\n', out);
  if (!state.options.signing_key.empty()) {
    const auto header = [&](const char* name) { return std::string(request[name]); };
    const std::string signature = header("webhook-signature");
    const char* verdict = "missing";
    // Only an absent or empty webhook-signature counts as missing. Without an id or timestamp the
    // check still runs, with an empty text in that place.
    if (!signature.empty()) {
      verdict = vlqz::webhooks::VerifySignature({state.options.signing_key}, header("webhook-id"),
                                                header("webhook-timestamp"), request.body(), signature)
                    ? "valid"
                    : "invalid";
    }
    std::fprintf(out, "--- signature %s\n", verdict);
  }
  if (state.options.drop_requests)
    std::fprintf(out, "--- dropped without an answer\n");
  else
    std::fprintf(out, "--- answering %d after %lld ms\n", StatusFor(state.options, number),
                 static_cast<long long>(state.options.delay.count()));
  std::fflush(out);
}

// One connection: reads requests, prints them, answers after the delay.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(State& state, Stream stream, std::string peer)
      : state_(state), stream_(std::move(stream)), peer_(std::move(peer)), timer_(state.ioc) {}

  void Start() {
    // Decided at compile time, since a plain TCP stream has no async_handshake and the branch
    // would not compile for it.
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) {
          std::fprintf(stderr, "TLS handshake with %s failed: %s\n", self->peer_.c_str(), ec.message().c_str());
          return;
        }
        std::fprintf(self->state_.options.out, "--- TLS handshake %ld from %s\n", ++self->state_.handshakes,
                     self->peer_.c_str());
        std::fflush(self->state_.options.out);
        self->Read();
      });
    } else {
      Read();
    }
  }

 private:
  void Read() {
    // A parser serves for one message only, so each request gets a new one. The buffer is kept, as
    // it may already hold the first bytes of the next request.
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return;  // closed by the client, or a request we cannot read
    request_ = parser_->release();
    // Numbers are given once a request has arrived whole, so across connections they follow the
    // order of completion, not of connecting.
    number_ = ++state_.received;
    Print(state_, number_, peer_, request_);
    if (state_.options.drop_requests) {
      // Dropped requests do not reach OnWrite, so they do not add to the answered count that
      // --count compares with.
      beast::error_code ignored;
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(stream_).socket().close(ignored);
      return;
    }
    timer_.expires_after(state_.options.delay);
    // The wait does not block the thread: other connections are read and answered meanwhile. A
    // delay of 0 takes the same path.
    timer_.async_wait([self = this->shared_from_this()](beast::error_code) { self->Answer(); });
  }

  void Answer() {
    const int status = StatusFor(state_.options, number_);
    // Clears what the previous answer on this connection left behind, such as its headers.
    response_ = {};
    response_.version(request_.version());
    response_.result(static_cast<unsigned>(status));
    response_.set(http::field::server, "vlqzctl-webhook-sink");
    response_.set(http::field::content_type, "application/json");
    if (status >= 300 && status < 400) response_.set(http::field::location, "/redirected");
    response_.body() = "{\"received\":" + std::to_string(number_) + "}";
    // How keep-alive is expressed depends on the HTTP version, so the version is set before this.
    // The connection stays open only if the client wants it and --close was not given.
    response_.keep_alive(request_.keep_alive() && !state_.options.close_after_answer);
    // Derives Content-Length from the body, so it has to come after the body is filled in.
    response_.prepare_payload();
    // The write goes on after this method returns, which is why the response is a member and not a
    // local variable.
    http::async_write(stream_, response_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); });
  }

  void OnWrite(beast::error_code ec) {
    if (ec) {
      std::fprintf(state_.options.out, "--- answer to request %ld not delivered: %s\n", number_, ec.message().c_str());
      std::fflush(state_.options.out);
    }
    // An answer that could not be delivered counts as well, so clients that hang up early still
    // bring the sink closer to its count.
    ++state_.answered;
    if (state_.options.count > 0 && state_.answered >= state_.options.count) {
      // Ends the loop for the whole sink: answers still waiting on other connections are not sent.
      state_.ioc.stop();
      return;
    }
    if (!ec && response_.keep_alive()) {
      Read();
      return;
    }
    beast::error_code ignored;
    // Closes only the sending side, which tells the client that the answer is complete. The socket
    // itself closes when the session is destroyed on return.
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  State& state_;
  Stream stream_;
  std::string peer_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  long number_ = 0;
};

}  // namespace

class Sink::Impl {
 public:
  explicit Impl(const SinkOptions& options)
      : acceptor_(state_.ioc), signals_(state_.ioc, SIGINT, SIGTERM), tls_(asio::ssl::context::tls_server) {
    state_.options = options;
    // Done before the socket is opened, so a failure here takes no port.
    if (options.https) certificate_pem_ = LoadSelfSignedCertificate(tls_);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    // Lets a restarted sink bind while old connections on the port are still winding down. On
    // Linux a port that another socket listens on is refused all the same.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    // Each step runs only if the one before succeeded, so `ec` keeps the first failure for the
    // messages below.
    if (!ec) acceptor_.bind(endpoint, ec);
    if (ec == asio::error::address_in_use)
      throw std::runtime_error("port " + std::to_string(options.port) +
                               " on 127.0.0.1 is already in use; choose another with --port");
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + ec.message());
  }

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  const std::string& CertificatePem() const { return certificate_pem_; }

  void Run() {
    // The signal set was registered in the constructor, and Asio queues a signal that arrives
    // before this wait, so an early Ctrl+C still stops the sink.
    signals_.async_wait([this](beast::error_code ec, int) {
      if (!ec) state_.ioc.stop();
    });
    Accept();
    state_.ioc.run();
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        // Read before the socket is moved into the stream, after which it no longer knows its
        // peer.
        std::string peer = Peer(socket);
        if (state_.options.https) {
          using Stream = beast::ssl_stream<beast::tcp_stream>;
          std::make_shared<Session<Stream>>(state_, Stream(std::move(socket), tls_), peer)->Start();
        } else {
          std::make_shared<Session<beast::tcp_stream>>(state_, beast::tcp_stream(std::move(socket)), peer)->Start();
        }
      }
      // Asks for the next connection after a failed accept too, so one failure does not end the
      // serving.
      Accept();
    });
  }

  // Declared first, so that the io_context exists before the acceptor and signal set that use it
  // and is destroyed after them.
  State state_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::ssl::context tls_;
  std::string certificate_pem_;
};

Sink::Sink(const SinkOptions& options) : impl_(std::make_unique<Impl>(options)) {}
// Defined here because unique_ptr can delete Impl only where the class is complete.
Sink::~Sink() = default;
std::uint16_t Sink::Port() const { return impl_->Port(); }
const std::string& Sink::CertificatePem() const { return impl_->CertificatePem(); }
void Sink::Run() { impl_->Run(); }

}  // namespace vlqzctl::webhook_sink
