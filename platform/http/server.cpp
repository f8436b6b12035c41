#include "platform/http/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <openssl/ssl.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "base/error.h"
#include "platform/http/access_log.h"
#include "platform/http/event_loops.h"
#include "platform/http/worker_pool.h"
#include "platform/log/log.h"
#include "platform/log/request_scope.h"
#include "platform/process/cpu_count.h"

namespace vlqz::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr auto kShutdownTimeout = std::chrono::seconds(5);
// How long a connection that gets a final error answer may go on sending
// before it is closed: its unread bytes would otherwise turn the close into a
// reset that can destroy the answer on the way.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
// Pause before accepting again when the process ran out of descriptors.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// Descriptors left to the rest of the process (database files, logs, web hook
// connections) when the open-socket bound is fitted into the limit.
constexpr std::size_t kDescriptorReserve = 128;

// TLS 1.2: forward-secret key exchange and an AEAD cipher only. TLS 1.3
// keeps OpenSSL's suites, which are all of that kind.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// TLS 1.1 has no AEAD suite: with the legacy minimum, its clients get ECDHE
// with AES-CBC. OpenSSL 3 needs security level 0 for TLS 1.1's handshake.
constexpr char kTls11Ciphers[] =
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";

// With the legacy minimum the context allows the CBC suites; a client that
// speaks TLS 1.2 or newer gets the strict list for its connection.
int NarrowCiphersForModernClients(SSL* ssl, int* alert, void*) {
  if (SSL_client_hello_get0_legacy_version(ssl) >= TLS1_2_VERSION && SSL_set_cipher_list(ssl, kTls12Ciphers) != 1) {
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

// Builds the wire response from what the handler filled in.
bhttp::response<bhttp::string_body> ToWire(const Response& r, unsigned version, bool head, bool keep_alive) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.StatusCode()), version};
  res.set(bhttp::field::content_type, r.ContentType().empty() ? Response::kDefaultContentType : r.ContentType());
  for (const auto& [name, value] : r.CustomHeaders()) res.insert(name, value);
  // Browsers must take the content type as given: error texts quote request
  // text, which must never be sniffed into markup.
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(keep_alive);
  // HTTP/1.0 closes without saying so; this server always says it.
  if (!keep_alive) res.set(bhttp::field::connection, "close");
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

// How long a handler may hold its event loop before the loop's other
// connections are handed to another thread.
constexpr auto kHandOverAfter = std::chrono::milliseconds(5);

// Event loops: one per core.
std::size_t EventThreads(const ServerOptions& options) {
  if (options.event_threads > 0) return options.event_threads;
  return std::clamp<std::size_t>(process::UsableCores(), 1, 8);
}

// A connection's socket and stream, bound to its loop's io_context (no
// type-erased executor: every operation of a connection runs there).
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using TcpStream = beast::basic_stream<tcp, Executor>;

// The descriptor limit after raising the soft limit to the hard one.
std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

class Server::Impl {
 public:
  Impl(ServerOptions options, TlsSettings tls, Handler handler)
      : options_(std::move(options)),
        tls_(std::move(tls)),
        handler_(std::move(handler)),
        ssl_ctx_(ssl::context::tls_server),
        loops_(EventThreads(options_), kHandOverAfter, options_.spare_threads),
        acceptor_(loops_.context(0)),
        accept_retry_(loops_.context(0)),
        pool_(options_.max_connections, options_.spare_threads) {}

  ~Impl() { Stop(); }

  void Start();
  void Stop();
  bool Active() const { return active_; }
  std::uint16_t Port() const { return port_; }
  std::size_t OpenConnections() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }

  class Session;

 private:
  void ConfigureTls();
  void Bind();
  bool BindTo(const tcp::endpoint& endpoint, bool dual_stack, beast::error_code& ec);
  // On the acceptor's loop (the first).
  void DoAccept();
  void OnClientWaiting();
  void OnAccept(beast::error_code ec, Socket socket, std::size_t loop);
  // At the open-socket bound: closes the connection idle longest; mutex_ held.
  bool EvictIdleLocked();
  void SessionEnded(Session* s);
  void ResumeAcceptLocked();

  ServerOptions options_;
  TlsSettings tls_;
  Handler handler_;
  ssl::context ssl_ctx_;
  EventLoops loops_;
  asio::basic_socket_acceptor<tcp, Executor> acceptor_;
  asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Executor>
      accept_retry_;
  WorkerPool pool_;  // handlers beyond those run inline
  std::atomic<bool> active_{false};
  std::atomic<bool> stopping_{false};
  std::uint16_t port_ = 0;
  std::size_t open_limit_ = 0;
  bool out_of_descriptors_ = false;  // acceptor's loop: logged once per episode

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable sessions_ended_;
  std::unordered_map<Session*, std::shared_ptr<Session>> sessions_;
  std::list<Session*> idle_;  // kept connections waiting for a request, oldest first
  bool accept_paused_ = false;
  bool eviction_pending_ = false;  // an evicted connection has not ended yet

  friend class Session;
};

// One connection, from accept to close. Everything here runs on the
// connection's event loop, except Handle() when it runs on a handler thread:
// then it hands its answer back to the loop.
class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, Socket socket, std::size_t loop)
      : server_(server), loop_(loop), stream_(std::move(socket), server.ssl_ctx_) {
    beast::error_code ec;
    auto ep = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string();
  }

  void Run() {
    // The handshake and the first request header share one deadline.
    beast::get_lowest_layer(stream_).expires_after(server_.options_.header_timeout);
    beast::get_lowest_layer(stream_).async_read_some(buffer_.prepare(2048),
                                                     beast::bind_front_handler(&Session::OnFirstBytes, self()));
  }

  // From Stop() and from eviction: ends the connection on its own loop.
  void Close() {
    asio::post(stream_.get_executor(), [s = self()] {
      s->closing_ = true;
      beast::get_lowest_layer(s->stream_).close();  // pending operations end with an error
    });
  }

 private:
  friend class Impl;
  std::shared_ptr<Session> self() { return shared_from_this(); }
  TcpStream& tcp() { return beast::get_lowest_layer(stream_); }

  // A handler's answer, ready to be written.
  struct Answer {
    bhttp::response<bhttp::string_body> wire;
    bool keep = false;
  };

  void OnFirstBytes(beast::error_code ec, std::size_t n) {
    if (ec) return Finish();
    buffer_.commit(n);
    // Every TLS connection starts with a handshake record (content type 22).
    const auto* first = static_cast<const unsigned char*>(buffer_.data().data());
    if (first[0] != 0x16) return AnswerPlainText();
    stream_.async_handshake(ssl::stream_base::server, buffer_.data(),
                            beast::bind_front_handler(&Session::OnHandshake, self()));
  }

  void OnHandshake(beast::error_code ec, std::size_t used) {
    if (ec) return Finish();
    buffer_.consume(used);
    ReadHeader();
  }

  // Plain HTTP (or anything else but TLS) on this port: say so in plain text.
  void AnswerPlainText() {
    static const std::string kBody = "This port speaks HTTPS only: send the request again with https://.\n";
    plain_ =
        "HTTP/1.1 400 Bad Request\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Connection: close\r\n"
        "Content-Length: " +
        std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
    tcp().expires_after(server_.options_.body_timeout);
    asio::async_write(tcp(), asio::buffer(plain_), beast::bind_front_handler(&Session::OnPlainWritten, self()));
  }

  void OnPlainWritten(beast::error_code ec, std::size_t) {
    if (ec) return Finish();
    beast::error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
    tcp().expires_after(kLingerTimeout);
    Drain();
  }

  // Reads and drops what the client still sends until it closes.
  void Drain() {
    buffer_.clear();
    tcp().async_read_some(buffer_.prepare(4096), [s = self()](beast::error_code ec, std::size_t) {
      if (ec) return s->Finish();
      s->Drain();
    });
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options_.header_limit));
    parser_->body_limit(server_.options_.body_limit);
    bhttp::async_read_header(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::OnHeader, self()));
  }

  // Answers a read failure; false when the read succeeded.
  bool Failed(beast::error_code ec) {
    if (!ec) return false;
    if (ec == bhttp::error::header_limit || ec == bhttp::error::body_limit) {
      AnswerUnread(PlainError(413, "Request Entity Too Large"));
    } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
               ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      // Only a parse error earns an answer; a broken transport is just closed.
      AnswerUnread(PlainError(400, "Bad Request"));
    } else {
      Finish();
    }
    return true;
  }

  // The answer to a request that could not be read in full: it gets a
  // request id and an access line as well, with what of its header was read.
  void AnswerUnread(Response response) {
    const std::string request_id = log::NewRequestId();
    log::RequestScope scope(request_id);
    response.SetCustomHeader(kRequestIdHeader, request_id);
    // The request line is in once the parser has passed it, even when a
    // later header line or the body failed.
    std::string method, target;
    if (parser_) {
      method = std::string(parser_->get().method_string());
      target = std::string(parser_->get().target());
    }
    WriteAccessLine({remote_, method, target, response.StatusCode(), response.Content().size(), {}});
    Write(response, 11, false, false);
  }

  void OnHeader(beast::error_code ec, std::size_t) {
    if (Failed(ec)) return;
    tcp().expires_after(server_.options_.body_timeout);
    bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::OnRead, self()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    if (Failed(ec)) return;
    tcp().expires_never();
    bhttp::request<bhttp::string_body> wire = parser_->release();
    parser_.reset();
    // HTTP/1.1 keeps the connection unless asked to close; HTTP/1.0 only when
    // it asked to keep it (what keep_alive() reads from the request).
    const auto& options = server_.options_;
    const bool keep = options.keep_alive_timeout.count() > 0 && wire.keep_alive() &&
                      served_ + 1 < options.keep_alive_requests && !server_.stopping_;
    const auto read_at = std::chrono::steady_clock::now();
    if (server_.pool_.BeginInline()) {
      // Here, on the loop thread: no hand-off for the usual short request.
      struct EndInline {
        WorkerPool& pool;
        ~EndInline() { pool.EndInline(); }
      } end{server_.pool_};
      server_.loops_.RunInline(loop_, [&]() -> std::function<void()> {
        return [s = self(), answer = Handle(std::move(wire), keep, read_at)]() mutable { s->WriteAnswer(answer); };
      });
      return;
    }
    auto queued = std::make_shared<bhttp::request<bhttp::string_body>>(std::move(wire));
    server_.pool_.Submit([s = self(), queued, keep, read_at] {
      asio::post(s->stream_.get_executor(),
                 [s, answer = s->Handle(std::move(*queued), keep, read_at)]() mutable { s->WriteAnswer(answer); });
    });
  }

  // On a handler thread, or inline on the connection's loop. Every entry
  // written meanwhile carries the request's id, which the answer sends back.
  Answer Handle(bhttp::request<bhttp::string_body> wire, bool keep, std::chrono::steady_clock::time_point read_at) {
    const std::string request_id = log::NewRequestId();
    log::RequestScope scope(request_id);
    const std::string method(wire.method_string());
    const std::string target(wire.target());
    keep = keep && !server_.stopping_;  // a stopping server says it closes
    const bool head = wire.method() == bhttp::verb::head;
    const unsigned version = wire.version();
    Response response;
    if (server_.stopping_) {
      response = PlainError(503, "Service Unavailable");
    } else {
      std::vector<std::pair<std::string, std::string>> headers;
      headers.reserve(16);
      for (const auto& f : wire.base()) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      Request request(method, target, std::move(headers), std::move(wire.body()));
      request.SetRemoteAddr(remote_);
      try {
        server_.handler_(request, response);
      } catch (const std::exception& e) {
        response = PlainError(500, e.what());
      } catch (...) {
        response = PlainError(500, "Internal Server Error");
      }
    }
    response.SetCustomHeader(kRequestIdHeader, request_id);
    WriteAccessLine({remote_, method, target, response.StatusCode(), head ? 0 : response.Content().size(),
                     std::chrono::steady_clock::now() - read_at});
    return {ToWire(response, version, head, keep), keep};
  }

  void WriteAnswer(Answer& answer) { WriteWire(std::move(answer.wire), answer.keep, true); }

  void Write(const Response& response, unsigned version, bool head, bool keep) {
    WriteWire(ToWire(response, version, head, keep), keep, false);
  }

  // `complete`: the request was read in full, so the connection may go on.
  void WriteWire(bhttp::response<bhttp::string_body> res, bool keep, bool complete) {
    if (closing_) return Finish();
    res_ = std::move(res);
    tcp().expires_after(server_.options_.body_timeout);
    bhttp::async_write(stream_, res_, [s = self(), keep, complete](beast::error_code ec, std::size_t) {
      s->OnWrite(ec, keep, complete);
    });
  }

  void OnWrite(beast::error_code ec, bool keep, bool complete) {
    if (ec) return Finish();
    res_ = {};
    ++served_;
    if (keep && complete) return ReadNext();
    if (!complete) {
      // Unread request bytes may follow: half-close and drop them, so that
      // the close is not a reset that destroys the answer on its way.
      beast::error_code ignored;
      tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
      tcp().expires_after(kLingerTimeout);
      return Drain();
    }
    tcp().expires_after(kShutdownTimeout);
    stream_.async_shutdown([s = self()](beast::error_code) { s->Finish(); });
  }

  // The next request on a kept connection.
  void ReadNext() {
    if (buffer_.size() > 0) {  // pipelined: it has arrived already
      tcp().expires_after(server_.options_.header_timeout);
      return ReadHeader();
    }
    // Idle: listed for eviction, waiting for the first byte without a thread.
    bool stop = false;
    {
      std::lock_guard lock(server_.mutex_);
      if (server_.stopping_ || closing_) {
        stop = true;
      } else {
        idle_pos_ = server_.idle_.insert(server_.idle_.end(), this);
        listed_idle_ = true;
        // An acceptor paused at the open-socket bound may now make room.
        if (!server_.eviction_pending_) server_.ResumeAcceptLocked();
      }
    }
    if (stop) return Finish();
    tcp().expires_after(server_.options_.keep_alive_timeout);
    stream_.async_read_some(buffer_.prepare(4096), beast::bind_front_handler(&Session::OnIdleBytes, self()));
  }

  void OnIdleBytes(beast::error_code ec, std::size_t n) {
    bool evicted = false;
    {
      std::lock_guard lock(server_.mutex_);
      evicted = evicted_;
      if (listed_idle_) {
        server_.idle_.erase(idle_pos_);
        listed_idle_ = false;
      }
    }
    // Idle time-out, the client's close, or room needed for a new client.
    if (ec || evicted) return Finish();
    buffer_.commit(n);
    tcp().expires_after(server_.options_.header_timeout);
    ReadHeader();
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    beast::error_code ec;
    tcp().socket().close(ec);
    server_.SessionEnded(this);
  }

  Impl& server_;
  const std::size_t loop_;
  beast::ssl_stream<TcpStream> stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::response<bhttp::string_body> res_;
  std::string plain_;
  std::string remote_;
  std::size_t served_ = 0;
  bool closing_ = false;
  bool finished_ = false;
  // Guarded by the server's mutex_.
  std::list<Session*>::iterator idle_pos_;
  bool listed_idle_ = false;
  bool evicted_ = false;
};

void Server::Impl::ConfigureTls() {
  SSL_CTX* ctx = ssl_ctx_.native_handle();
  int min = tls_.min_version == TlsVersion::kTls11   ? TLS1_1_VERSION
            : tls_.min_version == TlsVersion::kTls13 ? TLS1_3_VERSION
                                                     : TLS1_2_VERSION;
  SSL_CTX_set_min_proto_version(ctx, min);
  if (tls_.min_version == TlsVersion::kTls11) {
    const std::string legacy = std::string(kTls12Ciphers) + ":" + kTls11Ciphers + ":@SECLEVEL=0";
    SSL_CTX_set_cipher_list(ctx, legacy.c_str());
    SSL_CTX_set_client_hello_cb(ctx, NarrowCiphersForModernClients, nullptr);
  } else {
    SSL_CTX_set_cipher_list(ctx, kTls12Ciphers);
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

// Opens and binds the acceptor on `endpoint`; false (and closed) when that
// fails for another reason than the port being taken, which throws.
bool Server::Impl::BindTo(const tcp::endpoint& endpoint, bool dual_stack, beast::error_code& ec) {
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return false;
  if (dual_stack) acceptor_.set_option(asio::ip::v6_only(false), ec);
  acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  ec = {};
  acceptor_.bind(endpoint, ec);
  if (ec == asio::error::address_in_use) {
    acceptor_.close();
    throw Error("Could not bind socket. Port " + std::to_string(options_.port) + " is already in use.");
  }
  if (ec) acceptor_.close();
  return !ec;
}

void Server::Impl::Bind() {
  beast::error_code ec;
  const std::string port = std::to_string(options_.port);
  if (!options_.bind_address.empty()) {
    asio::ip::address address = asio::ip::make_address(options_.bind_address, ec);
    if (ec) throw Error("Could not bind socket: \"" + options_.bind_address + "\" is not an IP address");
    if (!BindTo(tcp::endpoint(address, options_.port), false, ec))
      throw Error("Could not bind socket on " + options_.bind_address + " port " + port + ": " + ec.message());
  } else if (!BindTo(tcp::endpoint(asio::ip::address_v6::any(), options_.port), true, ec) &&
             // No IPv6 on this machine: IPv4 only.
             !BindTo(tcp::endpoint(asio::ip::address_v4::any(), options_.port), false, ec)) {
    throw Error("Could not bind socket on port " + port + ": " + ec.message());
  }
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close();
    throw Error("Could not listen on port " + port + ": " + ec.message());
  }
  port_ = acceptor_.local_endpoint().port();
}

void Server::Impl::DoAccept() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (sessions_.size() >= open_limit_) {
      // At the bound: with idle kept connections, one of them gives way once a
      // client is actually waiting; without, a socket that ends resumes this.
      if (idle_.empty()) {
        accept_paused_ = true;
        return;
      }
      acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
        if (!ec) OnClientWaiting();
      });
      return;
    }
  }
  // The new connection's loop is picked now; usually the least loaded one
  // is still so when a client arrives.
  const std::size_t loop = loops_.Pick();
  acceptor_.async_accept(loops_.context(loop),
                         [this, loop](beast::error_code ec, Socket socket) { OnAccept(ec, std::move(socket), loop); });
}

void Server::Impl::OnClientWaiting() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (sessions_.size() >= open_limit_) {
      // Resumed when the evicted connection (or any other) ends.
      eviction_pending_ = EvictIdleLocked();
      accept_paused_ = true;
      return;
    }
  }
  DoAccept();
}

void Server::Impl::OnAccept(beast::error_code ec, Socket socket, std::size_t loop) {
  if (stopping_) return;
  if (ec) {
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
        ec.value() == ENFILE) {
      // Until a descriptor frees: the waiting clients stay in the backlog.
      if (!out_of_descriptors_) log::Warning("HTTP server: cannot accept a connection", ec.message());
      out_of_descriptors_ = true;
      accept_retry_.expires_after(kAcceptRetry);
      accept_retry_.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) DoAccept();
      });
      return;
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
    return DoAccept();  // a connection aborted before it was taken, and the like
  }
  out_of_descriptors_ = false;
  beast::error_code ignored;
  // Responses are written once: send them without waiting for the peer's
  // delayed acknowledgement.
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<Session> session;
  try {
    session = std::make_shared<Session>(*this, std::move(socket), loop);
  } catch (const std::exception& e) {
    // No memory for the TLS state: this client is dropped, the next one waits
    // a moment.
    log::Warning("HTTP server: cannot take a connection", e.what());
    accept_retry_.expires_after(kAcceptRetry);
    accept_retry_.async_wait([this](beast::error_code wait_ec) {
      if (!wait_ec) DoAccept();
    });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    sessions_.emplace(session.get(), session);
    loops_.ConnectionOpened(loop);
  }
  // The acceptor runs on the first loop.
  if (loop == 0) {
    session->Run();
  } else {
    asio::post(loops_.context(loop), [session] { session->Run(); });
  }
  DoAccept();
}

bool Server::Impl::EvictIdleLocked() {
  if (idle_.empty()) return false;
  Session* oldest = idle_.front();
  idle_.pop_front();
  oldest->listed_idle_ = false;
  oldest->evicted_ = true;
  oldest->Close();
  return true;
}

void Server::Impl::SessionEnded(Session* s) {
  std::shared_ptr<Session> last;  // freed outside the lock
  std::lock_guard lock(mutex_);
  if (s->listed_idle_) {
    idle_.erase(s->idle_pos_);
    s->listed_idle_ = false;
  }
  if (auto it = sessions_.find(s); it != sessions_.end()) {
    last = std::move(it->second);
    sessions_.erase(it);
    loops_.ConnectionClosed(s->loop_);
  }
  if (s->evicted_) eviction_pending_ = false;
  ResumeAcceptLocked();
  if (sessions_.empty()) sessions_ended_.notify_all();
}

void Server::Impl::ResumeAcceptLocked() {
  if (!accept_paused_ || stopping_) return;
  accept_paused_ = false;
  asio::post(acceptor_.get_executor(), [this] { DoAccept(); });
}

void Server::Impl::Start() {
  if (active_) return;
  const std::size_t limit = RaiseDescriptorLimit();
  open_limit_ =
      std::min(options_.max_open_connections, limit > 2 * kDescriptorReserve ? limit - kDescriptorReserve : limit / 2);
  open_limit_ = std::max<std::size_t>(open_limit_, 1);
  ConfigureTls();
  Bind();
  stopping_ = false;
  accept_paused_ = false;
  eviction_pending_ = false;
  pool_.Start();
  loops_.Start();
  asio::post(acceptor_.get_executor(), [this] { DoAccept(); });
  active_ = true;
}

void Server::Impl::Stop() {
  if (!active_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& [raw, s] : sessions_) s->Close();
  }
  asio::post(acceptor_.get_executor(), [this] {
    beast::error_code ec;
    accept_retry_.cancel();
    acceptor_.close(ec);
  });
  // Running requests finish; their answers meet closed sockets.
  pool_.Stop();
  {
    std::unique_lock lock(mutex_);
    sessions_ended_.wait_for(lock, kShutdownTimeout, [this] { return sessions_.empty(); });
  }
  loops_.Stop();
  {
    std::lock_guard lock(mutex_);
    idle_.clear();
    sessions_.clear();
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
std::size_t Server::OpenConnections() const { return impl_->OpenConnections(); }

}  // namespace vlqz::http
