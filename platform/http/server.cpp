#include "platform/http/server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <openssl/ssl.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "base/error.h"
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
  res.set(bhttp::field::content_type, r.ContentType().empty() ? Response::kDefaultContentType : r.ContentType());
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
        acceptor_(listen_ioc_) {}

  ~Impl() { Stop(); }

  void Start();
  void Stop();
  bool Active() const { return active_; }
  std::uint16_t Port() const { return port_; }

  class Session;

 private:
  void ConfigureTls();
  void Bind();
  // Starts one more connection thread; mutex_ held.
  void SpawnWorkerLocked();
  // Joins the connection threads that have ended; mutex_ held.
  void ReapLocked();
  // A connection thread: accepts a connection, serves it to its end, and
  // accepts the next, until the server stops or enough others wait.
  void Worker();
  void Serve(asio::io_context& ioc, int fd);
  void SessionEnded(Session* s);

  ServerOptions options_;
  TlsSettings tls_;
  Handler handler_;
  asio::io_context listen_ioc_;  // owns the listening socket; never run
  ssl::context ssl_ctx_;
  tcp::acceptor acceptor_;
  std::atomic<bool> active_{false};
  std::uint16_t port_ = 0;
  tcp protocol_ = tcp::v6();  // of the listening socket

  std::mutex mutex_;  // guards everything below
  std::condition_variable workers_ended_;
  std::size_t workers_ = 0;                         // connection threads alive
  std::size_t accepting_ = 0;                       // of them, waiting in accept
  std::map<std::thread::id, std::thread> threads_;  // running connection threads
  std::vector<std::thread> ended_;                  // ended, not joined yet
  std::set<std::shared_ptr<Session>> sessions_;
  bool stopping_ = false;

  friend class Session;
};

// One connection: TLS handshake, one request, one response, close. Runs on
// its connection thread's own io_context; Close() may come from any thread.
class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket), server.ssl_ctx_) {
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
    bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::OnRead, shared_from_this()));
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
    beast::get_lowest_layer(stream_).expires_never();
    Handle(parser_->release());
  }

  // Runs the handler right here: this thread belongs to this connection.
  void Handle(bhttp::request<bhttp::string_body> wire) {
    std::vector<std::pair<std::string, std::string>> headers;
    headers.reserve(16);
    for (const auto& f : wire.base()) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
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
    Write(response, version, head);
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
  protocol_ = acceptor_.local_endpoint().protocol();
}

void Server::Impl::SpawnWorkerLocked() {
  ReapLocked();
  ++workers_;
  try {
    std::thread thread([this] { Worker(); });
    // The new thread needs mutex_ (held here) before it can end.
    threads_.emplace(thread.get_id(), std::move(thread));
  } catch (const std::system_error& e) {
    --workers_;  // no thread to be had: the waiting ones carry on
    log::Warning("HTTP server: cannot start a connection thread", e.what());
  }
}

void Server::Impl::Worker() {
  try {
    // One io_context per thread, reused for each of its connections: the
    // connection's timers and socket waits run here and nowhere else. Its
    // reactor (descriptors of its own) is made now, so that a lack of
    // descriptors ends this thread before it takes a connection.
    asio::io_context ioc(1);
    asio::steady_timer make_reactor_now(ioc);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        ++accepting_;
      }
      // Blocking accept: the kernel hands each connection to one waiting
      // thread, and Stop() wakes them all by shutting the socket down.
      int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      const int error = errno;
      bool retire = false;
      {
        std::lock_guard lock(mutex_);
        --accepting_;
        if (stopping_) {
          if (fd >= 0) ::close(fd);
          break;
        }
        // Somebody must be waiting for the next connection.
        if (fd >= 0 && accepting_ == 0 && workers_ < options_.max_connections) SpawnWorkerLocked();
      }
      if (fd < 0) {
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until a descriptor frees
        }
        continue;  // EINTR, ECONNABORTED and the like: accept the next one
      }
      Serve(ioc, fd);
      {
        std::lock_guard lock(mutex_);
        retire = accepting_ >= std::max<std::size_t>(1, options_.spare_threads);
      }
      if (retire) break;
    }
  } catch (const std::exception& e) {
    // No descriptors or memory for this thread's io_context, or a failure
    // inside a connection: this thread ends; a replacement follows (after a
    // pause, so a lack of descriptors does not spin) when no thread would be
    // left waiting in accept.
    log::Warning("HTTP server: a connection thread stopped", e.what());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex_);
    if (!stopping_ && accepting_ == 0) SpawnWorkerLocked();
  }
  // The last use of this object: Stop() joins this thread once workers_ is 0.
  std::lock_guard lock(mutex_);
  if (auto it = threads_.find(std::this_thread::get_id()); it != threads_.end()) {
    ended_.push_back(std::move(it->second));
    threads_.erase(it);
  }
  --workers_;
  workers_ended_.notify_all();
}

void Server::Impl::ReapLocked() {
  // An ended thread has only its exit (thread-local clean-up) left to run.
  for (auto& t : ended_) t.join();
  ended_.clear();
}

void Server::Impl::Serve(asio::io_context& ioc, int fd) {
  tcp::socket socket(ioc);
  beast::error_code ec;
  socket.assign(protocol_, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  // Responses are small and written once: send them without waiting for
  // the peer's delayed acknowledgement.
  socket.set_option(tcp::no_delay(true), ec);
  auto session = std::make_shared<Session>(*this, std::move(socket));
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    sessions_.insert(session);
  }
  // Whatever way the connection ends (an exception included), Stop() must
  // no longer reach this io_context through it.
  struct Unlist {
    Impl& server;
    std::shared_ptr<Session>& session;
    ~Unlist() {
      std::lock_guard lock(server.mutex_);
      server.sessions_.erase(session);
    }
  };
  {
    Unlist unlist{*this, session};
    session->Run();
    ioc.run();
  }
  session.reset();
  ioc.restart();
}

void Server::Impl::SessionEnded(Session* s) {
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->get() == s) {
      sessions_.erase(it);
      break;
    }
  }
}

// Each connection thread holds a few descriptors of its own (its io_context's
// epoll, event and timer descriptors) besides the connection: the soft limit
// is raised to the hard one so that the allowed connections fit.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void Server::Impl::Start() {
  if (active_) return;
  RaiseDescriptorLimit();
  ConfigureTls();
  Bind();
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    const std::size_t spare = std::clamp<std::size_t>(options_.spare_threads, 1, options_.max_connections);
    for (std::size_t i = 0; i < spare; ++i) SpawnWorkerLocked();
  }
  active_ = true;
}

void Server::Impl::Stop() {
  if (!active_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Under the lock: a listed connection's thread is still serving it, so
    // its io_context is alive to take the close.
    for (const auto& s : sessions_) s->Close();
  }
  // Wakes every thread blocked in accept (it then fails with EINVAL).
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  {
    // Running requests finish; their writes fail on the closed sockets.
    std::unique_lock lock(mutex_);
    workers_ended_.wait(lock, [this] { return workers_ == 0; });
    sessions_.clear();
    // Joined, not just ended: thread-local state (the TLS library's among
    // it) is released before Stop() returns.
    ReapLocked();
  }
  beast::error_code ec;
  acceptor_.close(ec);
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
