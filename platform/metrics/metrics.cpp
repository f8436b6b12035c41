/*
 * Keeps the process's Prometheus instruments and turns them into text on request. The reporting
 * functions update an instrument in the shared Instruments object as events happen, with a
 * per-thread cache in front of it for requests. Scraped gauges work the other way round: callers
 * register a read function, and TextExposition calls those functions, stores the sums in the
 * gauges and then serialises the registry.
 */
#include "platform/metrics/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

namespace vlqz::metrics {

namespace {

// Request durations from 1 ms to 10 s.
const prometheus::Histogram::BucketBoundaries kDurationBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                               0.25,  0.5,    1,     2.5,  5,     10};

// The registry and its metric families, together with the read functions for scraped gauges. The
// registry must stay the first member: members are initialised in the order of declaration, and
// each family reference below is obtained by registering with it. The registry owns the families,
// so the references hold as long as it does.
struct Instruments {
  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  prometheus::Family<prometheus::Counter>& requests = prometheus::BuildCounter()
                                                          .Name("vlqz_http_requests_total")
                                                          .Help("HTTPS requests answered, by route and status")
                                                          .Register(*registry);
  prometheus::Family<prometheus::Histogram>& durations =
      prometheus::BuildHistogram()
          .Name("vlqz_http_request_duration_seconds")
          .Help("Time from a complete request to its answer, by route")
          .Register(*registry);
  prometheus::Family<prometheus::Gauge>& open_connections = prometheus::BuildGauge()
                                                                .Name("vlqz_http_open_connections")
                                                                .Help("Sockets open on the HTTPS port, in any state")
                                                                .Register(*registry);
  prometheus::Family<prometheus::Gauge>& sessions = prometheus::BuildGauge()
                                                        .Name("vlqz_db_sessions_active")
                                                        .Help("Database sessions open for requests")
                                                        .Register(*registry);
  prometheus::Family<prometheus::Gauge>& pool = prometheus::BuildGauge()
                                                    .Name("vlqz_db_pool_connections")
                                                    .Help("Authenticated server connections kept in the pool")
                                                    .Register(*registry);
  prometheus::Family<prometheus::Counter>& logins =
      prometheus::BuildCounter().Name("vlqz_logins_total").Help("Login checks, by result").Register(*registry);
  prometheus::Family<prometheus::Counter>& parse_lock_waits = prometheus::BuildCounter()
                                                                  .Name("vlqz_parse_lock_waits_total")
                                                                  .Help("Requests that waited for the SQL parse lock")
                                                                  .Register(*registry);
  prometheus::Family<prometheus::Counter>& posts =
      prometheus::BuildCounter().Name("vlqz_webhook_posts_total").Help("Web hook posts, by result").Register(*registry);
  prometheus::Family<prometheus::Gauge>& pending = prometheus::BuildGauge()
                                                       .Name("vlqz_webhook_pending_rows")
                                                       .Help("Unposted trigger rows seen by a listener's last pass")
                                                       .Register(*registry);
  prometheus::Family<prometheus::Gauge>& connected = prometheus::BuildGauge()
                                                         .Name("vlqz_webhook_listener_connected")
                                                         .Help("1 while a listener is connected to its database")
                                                         .Register(*registry);
  prometheus::Family<prometheus::Gauge>& certificate = prometheus::BuildGauge()
                                                           .Name("vlqz_certificate_expiry_timestamp_seconds")
                                                           .Help("When the HTTPS certificate expires, Unix seconds")
                                                           .Register(*registry);

  // Guards next_id and scrape_hooks. It is held while the read functions run, so a read function
  // must not add or remove a scraped gauge: the mutex is not recursive.
  std::mutex scrape_mutex;
  int next_id = 1;
  std::map<int, std::pair<ScrapedGauge, std::function<double()>>> scrape_hooks;

  // Maps a scraped gauge to its family. A new enumerator needs its own case here, or its values
  // would land in open_connections, and also a zero entry in TextExposition.
  prometheus::Family<prometheus::Gauge>& FamilyOf(ScrapedGauge gauge) {
    switch (gauge) {
      case ScrapedGauge::kActiveSessions: return sessions;
      case ScrapedGauge::kPoolConnections: return pool;
      case ScrapedGauge::kOpenConnections: break;
    }
    return open_connections;
  }
};

Instruments& Get() {
  // Initialisation of a function's static runs once even when several threads call first. The
  // object is never deleted, so no destructor at exit pulls it away from threads that still report
  // or hold cached pointers.
  static Instruments* instruments = new Instruments();  // lives as long as the process
  return *instruments;
}

// A request thread's instruments per route and status, found once in the
// registry: Family::Add takes the family's lock and hashes the labels, which
// every request would pay again. The registry never drops them, so the
// pointers stay valid.
struct RouteInstruments {
  prometheus::Histogram* duration = nullptr;
  // Filled by CountRequest the first time this thread sees a status on the route.
  std::map<int, prometheus::Counter*> by_status;
};

// With is_transparent here and std::equal_to<> in the map, find accepts a string_view directly, so
// a cache hit does not build a std::string.
struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Returns this thread's entry for the route, creating it on first use. The cache is thread_local
// and so needs no lock, and the reference stays valid when the map grows, because unordered_map
// does not move its elements on a rehash.
RouteInstruments& InstrumentsOf(std::string_view route) {
  thread_local std::unordered_map<std::string, RouteInstruments, TransparentHash, std::equal_to<>> cache;
  if (auto it = cache.find(route); it != cache.end()) return it->second;
  RouteInstruments& found = cache[std::string(route)];
  // Add returns the existing histogram when the labels are already known, so the threads' caches
  // point to one shared histogram per route.
  found.duration = &Get().durations.Add({{"route", std::string(route)}}, kDurationBuckets);
  return found;
}

}  // namespace

void CountRequest(std::string_view route, int status, std::chrono::duration<double> duration) {
  RouteInstruments& instruments = InstrumentsOf(route);
  // A reference to the map's slot: operator[] puts a null pointer there for a new status, and the
  // next line stores the counter in the cache itself, not in a local copy.
  prometheus::Counter*& requests = instruments.by_status[status];
  if (!requests) requests = &Get().requests.Add({{"route", std::string(route)}, {"status", std::to_string(status)}});
  requests->Increment();
  // count() is in seconds, the unit of the bucket bounds. A request of 30 ms is observed as 0.03
  // and falls in the bucket up to 0.05; one longer than 10 s counts only in the implicit +Inf
  // bucket.
  instruments.duration->Observe(duration.count());
}

// Looks the counter up by label on each call, without the cache that requests use.
void CountLogin(bool ok) { Get().logins.Add({{"result", ok ? "ok" : "failed"}}).Increment(); }

void CountParseLockWait() { Get().parse_lock_waits.Add({}).Increment(); }

void CountWebHookPost(std::string_view result) { Get().posts.Add({{"result", std::string(result)}}).Increment(); }

// Sets the listener's value outright, so a later call replaces the earlier number instead of
// adding to it.
void SetPendingTriggerRows(std::string_view listener, std::int64_t rows) {
  Get().pending.Add({{"listener", std::string(listener)}}).Set(static_cast<double>(rows));
}

void SetListenerConnected(std::string_view listener, bool connected) {
  Get().connected.Add({{"listener", std::string(listener)}}).Set(connected ? 1 : 0);
}

void SetCertificateExpiry(std::int64_t unix_seconds) {
  Get().certificate.Add({}).Set(static_cast<double>(unix_seconds));
}

int AddScrapedGauge(ScrapedGauge gauge, std::function<double()> read) {
  Instruments& m = Get();
  std::lock_guard lock(m.scrape_mutex);
  // Ids start at 1 and are not reused after a removal, so an old id cannot remove a newer gauge.
  const int id = m.next_id++;
  m.scrape_hooks.emplace(id, std::make_pair(gauge, std::move(read)));
  return id;
}

// Waits for a scrape that is running the read functions. Once this returns, the removed function
// is not called again, and the caller may destroy what it reads from. An unknown id has no effect.
void RemoveScrapedGauge(int id) {
  Instruments& m = Get();
  std::lock_guard lock(m.scrape_mutex);
  m.scrape_hooks.erase(id);
}

std::string TextExposition() {
  Instruments& m = Get();
  {
    // Several sources of one gauge (two servers in a test) add up.
    std::lock_guard lock(m.scrape_mutex);
    // Starting each gauge at zero matters once its last source is removed: the gauge then drops to
    // 0 instead of keeping the sum of an earlier scrape.
    std::map<ScrapedGauge, double> sums{
        {ScrapedGauge::kOpenConnections, 0}, {ScrapedGauge::kActiveSessions, 0}, {ScrapedGauge::kPoolConnections, 0}};
    // Two sources of open connections that read 3 and 4 give a sum of 7.
    for (auto& [id, hook] : m.scrape_hooks) sums[hook.first] += hook.second();
    for (auto& [gauge, sum] : sums) m.FamilyOf(gauge).Add({}).Set(sum);
  }
  std::ostringstream out;
  // Collect comes after the sums are set, so the text shows the values just read.
  prometheus::TextSerializer().Serialize(out, m.registry->Collect());
  return out.str();
}

}  // namespace vlqz::metrics
