#include "platform/db/postgres/pg_pool.h"

#include <pthread.h>
#include <sodium.h>

#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/metrics/metrics.h"

namespace vlqz::db::postgres {
namespace {

using Clock = std::chrono::steady_clock;

class Pool {
 public:
  static Pool& Instance() {
    // Never destroyed: connections may come back during static destruction.
    static Pool* pool = new Pool;
    return *pool;
  }

  std::unique_ptr<PgConnection> Take(const std::string& key) {
    std::vector<std::unique_ptr<PgConnection>> expired;  // closed after unlocking
    std::unique_ptr<PgConnection> found;
    std::lock_guard lock(mu_);
    // Must come before Expire, which would otherwise close the parent's connections in a forked
    // child.
    AbandonAfterFork();
    Expire(expired);
    auto it = idle_.find(key);
    if (it != idle_.end() && !it->second.empty()) {
      // The most recently returned one is taken, so surplus connections age at the front and
      // expire.
      found = std::move(it->second.back().connection);
      it->second.pop_back();
      --count_;
    }
    return found;
  }

  void Put(const std::string& key, std::unique_ptr<PgConnection> c) {
    // Declared before the lock: locals are destroyed in reverse order, so the mutex is free again
    // when these close.
    std::vector<std::unique_ptr<PgConnection>> expired;
    std::lock_guard lock(mu_);
    AbandonAfterFork();
    Expire(expired);
    auto& list = idle_[key];
    // With 32 idle under this key, the 33rd is closed on return.
    if (list.size() >= kPoolIdlePerKey) {
      expired.push_back(std::move(c));
      return;
    }
    // Stamped under the lock, which keeps each queue ordered by age; Expire relies on that to stop
    // at the first young entry.
    list.push_back({std::move(c), Clock::now()});
    ++count_;
  }

  std::size_t Count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  struct Idle {
    std::unique_ptr<PgConnection> connection;
    Clock::time_point since;
  };

  Pool() {
    ::pthread_atfork(nullptr, nullptr, [] { Instance().forked_ = true; });
  }

  // Idle connections past the limit go (the oldest are at the front).
  void Expire(std::vector<std::unique_ptr<PgConnection>>& out) {
    const auto limit = Clock::now() - kPoolIdleLimit;
    for (auto it = idle_.begin(); it != idle_.end();) {
      auto& list = it->second;
      while (!list.empty() && list.front().since < limit) {
        out.push_back(std::move(list.front().connection));
        list.pop_front();
        --count_;
      }
      it = list.empty() ? idle_.erase(it) : std::next(it);
    }
  }

  // A child process must neither use nor close (closing tells the server
  // to end the session) its parent's connections.
  void AbandonAfterFork() {
    if (!forked_) return;
    // release() skips the destructor, so clear() finds only null pointers.
    for (auto& [key, list] : idle_)
      for (auto& idle : list) static_cast<void>(idle.connection.release());
    idle_.clear();
    count_ = 0;
    forked_ = false;
  }

  std::mutex mu_;
  std::unordered_map<std::string, std::deque<Idle>> idle_;
  std::size_t count_ = 0;
  bool forked_ = false;
};

}  // namespace

std::string PoolKey(const ConnectionTarget& t) {
  unsigned char hash[crypto_generichash_BYTES];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(t.password.data()), t.password.size(),
                     nullptr, 0);
  std::string key;
  // The zero bytes keep neighbouring parts apart: "ab" and "c" differ from "a" and "bc". Timeouts
  // and heartbeat are not in the key.
  for (const std::string* part : {&t.host, &t.dbname, &t.user, &t.ssl_mode, &t.application_name}) {
    key += *part;
    key.push_back('\0');
  }
  key += std::to_string(t.port);
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(hash), sizeof hash);
  return key;
}

std::shared_ptr<PgConnection> AcquireConnection(const ConnectionTarget& target,
                                                const std::function<void()>& before_connect) {
  // The pool's size, read when the metrics are scraped.
  static const int pool_gauge = metrics::AddScrapedGauge(metrics::ScrapedGauge::kPoolConnections,
                                                         [] { return static_cast<double>(IdleConnections()); });
  (void)pool_gauge;
  if (sodium_init() < 0) throw DatabaseError(kGeneralError, "The connection pool cannot hash passwords");
  std::string key = PoolKey(target);
  std::unique_ptr<PgConnection> c;
  // A kept connection whose reset failed (the server ended it while it
  // waited) is closed, and the next one tried.
  while ((c = Pool::Instance().Take(key)) && !c->FinishReset()) c.reset();
  if (c) {
    c->HandedOutFromPool();
  } else {
    if (before_connect) before_connect();
    c = std::make_unique<PgConnection>(target);
  }
  return std::shared_ptr<PgConnection>(c.release(), [key = std::move(key)](PgConnection* raw) {
    std::unique_ptr<PgConnection> owned(raw);
    // The reset is sent, not waited for: its answer is read when the
    // connection is handed out again.
    if (!owned->Reusable()) return;
    if (owned->Used() && !owned->SendReset()) return;
    if (owned->HoldsLease() && !owned->FinishReset()) return;
    Pool::Instance().Put(key, std::move(owned));
  });
}

std::size_t IdleConnections() { return Pool::Instance().Count(); }

}  // namespace vlqz::db::postgres
