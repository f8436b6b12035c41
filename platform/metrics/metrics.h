// The service's metrics, in one process-wide registry (prometheus-cpp), and
// their text exposition for the metrics port (metrics_server.h).
//
// Every layer reports through the small functions below; each is cheap and
// safe from any thread. Label values come from bounded sets only (route
// names of the route table, status codes, listener sections, fixed result
// words), never from request text, so a client cannot grow the registry.
//
// Families (all prefixed "vlqz_"):
//   http_requests_total{route,status}            counter
//   http_request_duration_seconds{route}         histogram
//   http_open_connections                        gauge (read at scrape time)
//   db_sessions_active, db_pool_connections      gauges (read at scrape time)
//   logins_total{result="ok"|"failed"}           counter
//   parse_lock_waits_total                       counter
//   webhook_posts_total{result}                  counter ("delivered",
//                                                "error_status", "no_answer")
//   webhook_pending_rows{listener}               gauge
//   webhook_listener_connected{listener}         gauge (1 or 0)
//   certificate_expiry_timestamp_seconds         gauge
#ifndef VLQZ_PLATFORM_METRICS_METRICS_H_
#define VLQZ_PLATFORM_METRICS_METRICS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vlqz::metrics {

void CountRequest(std::string_view route, int status, std::chrono::duration<double> duration);
void CountLogin(bool ok);
void CountParseLockWait();
void CountWebHookPost(std::string_view result);
void SetPendingTriggerRows(std::string_view listener, std::int64_t rows);
void SetListenerConnected(std::string_view listener, bool connected);
void SetCertificateExpiry(std::int64_t unix_seconds);

// Gauges whose value is read when the metrics are scraped (open sockets,
// pooled connections): `read` runs at every scrape, on the scraping thread,
// until the returned id is removed.
enum class ScrapedGauge { kOpenConnections, kActiveSessions, kPoolConnections };
int AddScrapedGauge(ScrapedGauge gauge, std::function<double()> read);
void RemoveScrapedGauge(int id);

// Every family in the text exposition format (version 0.0.4).
std::string TextExposition();

}  // namespace vlqz::metrics

#endif  // VLQZ_PLATFORM_METRICS_METRICS_H_
