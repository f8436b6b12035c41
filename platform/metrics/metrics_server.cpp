/*
 * Serves the metrics text and a health check over plain HTTP from one background thread. Start
 * binds the port, queues the first accept and launches the thread; each accepted socket becomes a
 * Connection that reads one request, lets Answer build the response, and closes. The health check
 * and the scrape run on that same thread, so a slow one holds up the other connections. Stop ends
 * the loop and joins the thread.
 */
#include "platform/metrics/metrics_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <thread>

#include "base/error.h"
#include "platform/metrics/metrics.h"

namespace vlqz::metrics {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Applied to the read and to the write separately.
constexpr auto kRequestTimeout = std::chrono::seconds(5);

bhttp::response<bhttp::string_body> Answer(const bhttp::request<bhttp::empty_body>& request,
                                           const HealthCheck& health) {
  bhttp::response<bhttp::string_body> response;
  response.version(request.version());
  response.keep_alive(false);
  response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  const std::string_view target(request.target().data(), request.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  // The method is checked before the path, so a POST gets 405 even for an unknown path.
  if (request.method() != bhttp::verb::get && request.method() != bhttp::verb::head) {
    response.result(bhttp::status::method_not_allowed);
    response.set(bhttp::field::allow, "GET, HEAD");
    response.body() = "only GET\n";
  } else if (path == "/metrics") {
    response.result(bhttp::status::ok);
    response.set(bhttp::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    response.body() = TextExposition();
  } else if (path == "/healthz") {
    // Without a health check the service counts as healthy; a returned text means a problem and
    // becomes the body of a 503.
    std::optional<std::string> problem = health ? health() : std::nullopt;
    response.result(problem ? bhttp::status::service_unavailable : bhttp::status::ok);
    response.body() = problem ? *problem + "\n" : "ok\n";
  } else {
    response.result(bhttp::status::not_found);
    response.body() = "not found: /metrics and /healthz are served here\n";
  }
  if (request.method() == bhttp::verb::head) {
    // A HEAD answer states the length GET would have, but carries no body. It returns before
    // prepare_payload, which would recompute the length from the emptied body as 0.
    response.content_length(response.body().size());
    response.body().clear();
    return response;
  }
  response.prepare_payload();
  return response;
}

// One connection: read one request, answer, close.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const HealthCheck& health) : stream_(std::move(socket)), health_(health) {}

  void Run() {
    stream_.expires_after(kRequestTimeout);
    // The captured self keeps the connection, and with it the buffers the pending operation uses,
    // alive until the handler has run. After the last handler nothing holds the object and its
    // socket closes.
    bhttp::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;  // time-out, malformed or gone: nothing to answer
      self->response_ = Answer(self->request_, self->health_);
      self->stream_.expires_after(kRequestTimeout);
      bhttp::async_write(self->stream_, self->response_, [self](beast::error_code, std::size_t) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      });
    });
  }

 private:
  beast::tcp_stream stream_;
  // Refers to the check owned by Impl, which must outlive the connections.
  const HealthCheck& health_;
  beast::flat_buffer buffer_;
  bhttp::request<bhttp::empty_body> request_;
  bhttp::response<bhttp::string_body> response_;
};

}  // namespace

class MetricsServer::Impl {
 public:
  Impl(MetricsServerOptions options, HealthCheck health) : options_(std::move(options)), health_(std::move(health)) {}

  void Start() {
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options_.address, ec);
    if (ec) throw Error("Metrics: \"" + options_.address + "\" is not an IP address");
    const tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    // Each step runs only if the one before succeeded, so ec keeps the first failure for the
    // message below.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      acceptor_.close();
      throw Error("Metrics: could not listen on " + options_.address + " port " + std::to_string(options_.port) + ": " +
                  ec.message());
    }
    // Asks the socket instead of copying the option: with port 0 the system picks a free port.
    port_ = acceptor_.local_endpoint().port();
    // The accept must be queued before the thread starts, as run() returns at once when it has no
    // work.
    Accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }

  void Stop() {
    // Makes Stop harmless before Start and on a second call, such as the destructor's.
    if (!thread_.joinable()) return;
    asio::post(ioc_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
    });
    ioc_.stop();
    // After the join no handler runs, so the members can be destroyed. Stop must not be called
    // from the health check, which runs on this very thread.
    thread_.join();
  }

  std::uint16_t Port() const { return port_; }

 private:
  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!ec) std::make_shared<Connection>(std::move(socket), health_)->Run();
      // Queues the next accept, so one is pending at a time; this is not recursion, since
      // async_accept returns before its handler runs.
      Accept();
    });
  }

  MetricsServerOptions options_;
  HealthCheck health_;
  // Declared after health_ and before acceptor_: the acceptor needs it, and handlers still queued
  // are destroyed with it while health_ exists.
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
  std::uint16_t port_ = 0;
};

MetricsServer::MetricsServer(MetricsServerOptions options, HealthCheck health)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(health))) {}
MetricsServer::~MetricsServer() { Stop(); }
void MetricsServer::Start() { impl_->Start(); }
void MetricsServer::Stop() { impl_->Stop(); }
// Gives 0 until Start has bound the port.
std::uint16_t MetricsServer::Port() const { return impl_->Port(); }

}  // namespace vlqz::metrics
