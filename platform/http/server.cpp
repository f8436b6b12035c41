#include "platform/http/server.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

#include "platform/error.h"
#include "platform/log/log.h"

namespace vlqz::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr auto kShutdownTimeout = std::chrono::seconds(5);

// Builds the wire response from what the handler filled in.
bhttp::response<bhttp::string_body> ToWire(const Response& r, unsigned version, bool head) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.StatusCode()), version};
  res.set(bhttp::field::content_type,
          r.ContentType().empty() ? Response::kDefaultContentType : r.ContentType());
  for (const auto& [name, value] : r.CustomHeaders()) res.insert(name, value);
  res.keep_alive(false);
  if (!head) res.body() = r.Content();
  res.prepare_payload();
  if (head) res.content_length(r.Content().size());
  return res;
}

Response PlainError(int status, std::string text) {
  Response r;
  r.SetStatusCode(status);
  r.SetContent(std::move(text));
  return r;
}

}  // namespace

class Server::Impl {
 public:
  Impl(ServerOptions options, TlsSettings tls, Handler handler)
      : options_(std::move(options)),
        tls_(std::move(tls)),
        handler_(std::move(handler)),
        ssl_ctx_(ssl::context::tls_server),
        acceptor_(ioc_),
        handlers_(std::max(1u, options_.handler_threads)) {}

  ~Impl() { Stop(); }

  void Start();
  void Stop();
  bool Active() const { return active_; }
  std::uint16_t Port() const { return port_; }

  class Session;

 private:
  void ConfigureTls();
  void Bind();
  void Accept();
  void SessionEnded(Session* s);

  ServerOptions options_;
  TlsSettings tls_;
  Handler handler_;
  asio::io_context ioc_;
  ssl::context ssl_ctx_;
  tcp::acceptor acceptor_;
  asio::thread_pool handlers_;
  // Keeps the io threads running while a request is on the handler pool and
  // accepting is paused: then no socket operation is pending.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> io_threads_;
  std::atomic<bool> active_{false};
  std::uint16_t port_ = 0;

  std::mutex mutex_;  // guards sessions_ and accept_paused_
  std::set<std::shared_ptr<Session>> sessions_;
  bool accept_paused_ = false;
  bool stopping_ = false;

  friend class Session;
};

// One connection: TLS handshake, one request, one response, close.
class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket), server.ssl_ctx_) {
    beast::error_code ec;
    auto ep = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string();
  }

  void Run() {
    beast::get_lowest_layer(stream_).expires_after(server_.options_.idle_timeout);
    stream_.async_handshake(ssl::stream_base::server,
                            beast::bind_front_handler(&Session::OnHandshake, shared_from_this()));
  }

  // Called from Stop(): ends the connection from its own executor.
  void Close() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->stream_).close();
    });
  }

 private:
  void OnHandshake(beast::error_code ec) {
    if (ec) return Finish();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options_.header_limit));
    parser_->body_limit(server_.options_.body_limit);
    beast::get_lowest_layer(stream_).expires_after(server_.options_.idle_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::body_limit) {
      return Write(PlainError(413, "Request Entity Too Large"), 11, false);
    }
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == ssl::error::stream_truncated) {
      return Finish();
    }
    if (ec) {
      // Only a parse error earns an answer; a broken transport is just closed.
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category())
        return Write(PlainError(400, "Bad Request"), 11, false);
      return Finish();
    }
    auto req = parser_->release();
    beast::get_lowest_layer(stream_).expires_never();
    // The handler may block on the database: run it on the handler pool.
    asio::post(server_.handlers_, [self = shared_from_this(), req = std::move(req)]() mutable {
      self->Handle(std::move(req));
    });
  }

  void Handle(bhttp::request<bhttp::string_body> wire) {
    std::vector<std::pair<std::string, std::string>> headers;
    headers.reserve(16);
    for (const auto& f : wire.base())
      headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    bool head = wire.method() == bhttp::verb::head;
    unsigned version = wire.version();
    Request request(std::string(wire.method_string()), std::string(wire.target()), std::move(headers),
                    std::move(wire.body()));
    request.SetRemoteAddr(remote_);
    Response response;
    try {
      server_.handler_(request, response);
    } catch (const std::exception& e) {
      response = PlainError(500, e.what());
    } catch (...) {
      response = PlainError(500, "Internal Server Error");
    }
    asio::post(stream_.get_executor(), [self = shared_from_this(), response = std::move(response), version,
                                        head]() mutable { self->Write(response, version, head); });
  }

  void Write(const Response& response, unsigned version, bool head) {
    res_ = ToWire(response, version, head);
    beast::get_lowest_layer(stream_).expires_after(server_.options_.idle_timeout);
    bhttp::async_write(stream_, res_, beast::bind_front_handler(&Session::OnWrite, shared_from_this()));
  }

  void OnWrite(beast::error_code ec, std::size_t) {
    if (ec) return Finish();
    beast::get_lowest_layer(stream_).expires_after(kShutdownTimeout);
    stream_.async_shutdown(beast::bind_front_handler(&Session::OnShutdown, shared_from_this()));
  }

  void OnShutdown(beast::error_code) { Finish(); }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
    server_.SessionEnded(this);
  }

  Impl& server_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::response<bhttp::string_body> res_;
  std::string remote_;
  bool finished_ = false;
};

void Server::Impl::ConfigureTls() {
  SSL_CTX* ctx = ssl_ctx_.native_handle();
  int min = tls_.min_version == TlsVersion::kTls11   ? TLS1_1_VERSION
            : tls_.min_version == TlsVersion::kTls13 ? TLS1_3_VERSION
                                                     : TLS1_2_VERSION;
  SSL_CTX_set_min_proto_version(ctx, min);
  if (tls_.min_version == TlsVersion::kTls11) {
    // OpenSSL 3 refuses TLS 1.1 at its default security level.
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  }
  ssl_ctx_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::single_dh_use);
  // Session resumption: a server-side cache keyed by this context.
  static const unsigned char kSessionContext[] = "vlqz-api";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);

  auto password = tls_.password;
  ssl_ctx_.set_password_callback(
      [password](std::size_t, ssl::context::password_purpose) { return password ? password() : std::string(); });
  if (tls_.certificate_file.empty()) return;
  beast::error_code ec;
  ssl_ctx_.use_certificate_chain_file(tls_.certificate_file, ec);
  if (ec) throw Error("Unable to load certificate file " + tls_.certificate_file + ": " + ec.message());
  std::string key = tls_.key_file.empty() ? tls_.certificate_file : tls_.key_file;
  ssl_ctx_.use_private_key_file(key, ssl::context::pem, ec);
  if (ec) throw Error("Unable to load key file " + key + ": " + ec.message());
}

void Server::Impl::Bind() {
  beast::error_code ec;
  tcp::endpoint v6(asio::ip::address_v6::any(), options_.port);
  acceptor_.open(v6.protocol(), ec);
  if (!ec) {
    acceptor_.set_option(asio::ip::v6_only(false), ec);
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor_.bind(v6, ec);
    if (ec == asio::error::address_in_use) {
      acceptor_.close();
      throw Error("Could not bind socket. Port " + std::to_string(options_.port) + " is already in use.");
    }
    if (ec) acceptor_.close();
  }
  if (!acceptor_.is_open()) {  // no IPv6 on this machine: IPv4 only
    tcp::endpoint v4(asio::ip::address_v4::any(), options_.port);
    acceptor_.open(v4.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(v4, ec);
    if (ec) {
      acceptor_.close();
      throw Error("Could not bind socket on port " + std::to_string(options_.port) + ": " + ec.message());
    }
  }
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw Error("Could not listen on port " + std::to_string(options_.port) + ": " + ec.message());
  port_ = acceptor_.local_endpoint().port();
}

void Server::Impl::Accept() {
  acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      // Responses are small and written once: send them without waiting for
      // the peer's delayed acknowledgement.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<Session>(*this, std::move(socket));
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        sessions_.insert(session);
      }
      session->Run();
    }
    std::lock_guard lock(mutex_);
    if (sessions_.size() >= options_.max_connections) {
      accept_paused_ = true;  // resumed by SessionEnded
      return;
    }
    Accept();
  });
}

void Server::Impl::SessionEnded(Session* s) {
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->get() == s) {
      sessions_.erase(it);
      break;
    }
  }
  if (accept_paused_ && !stopping_ && sessions_.size() < options_.max_connections) {
    accept_paused_ = false;
    asio::post(acceptor_.get_executor(), [this] { Accept(); });
  }
}

void Server::Impl::Start() {
  if (active_) return;
  ConfigureTls();
  Bind();
  stopping_ = false;
  Accept();
  work_.emplace(ioc_.get_executor());
  unsigned n = options_.io_threads ? options_.io_threads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) io_threads_.emplace_back([this] { ioc_.run(); });
  active_ = true;
}

void Server::Impl::Stop() {
  if (!active_) return;
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    open.assign(sessions_.begin(), sessions_.end());
  }
  asio::post(acceptor_.get_executor(), [this] {
    beast::error_code ec;
    acceptor_.close(ec);
  });
  for (auto& s : open) s->Close();
  handlers_.join();  // running requests finish; their writes fail on closed sockets
  work_.reset();
  ioc_.stop();
  for (auto& t : io_threads_) t.join();
  io_threads_.clear();
  {
    std::lock_guard lock(mutex_);
    sessions_.clear();
  }
  active_ = false;
}

Server::Server(ServerOptions options, TlsSettings tls, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(tls), std::move(handler))) {}
Server::~Server() = default;
void Server::Start() { impl_->Start(); }
void Server::Stop() { impl_->Stop(); }
bool Server::Active() const { return impl_->Active(); }
std::uint16_t Server::Port() const { return impl_->Port(); }

}  // namespace vlqz::http
