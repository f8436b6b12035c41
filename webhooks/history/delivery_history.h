// The delivery history of the web hook listeners: every attempt to post a
// trigger row to a URL, and the rows that need attention:
//  - pending: the row's last attempt at a URL failed and it is retried;
//  - failed: the row failed for longer than the listener may keep trying
//    and was set aside (no longer holding up its key), kept until someone
//    queues it again;
//  - redeliver: queued again by an operator (`vlqzctl hooks redeliver`);
//    the listener of the source posts it on its next pass.
// A source is the alias a listener watches: the embedded engine keeps every
// alias's history in one SQLite file of the service's own in the data
// folder, PostgreSQL in tables of the schema "vlqz" of each alias's database
// (created by `vlqzctl pg-install`).
//
// Times are Unix milliseconds. Errors of the store are vlqz::Error (SQLite)
// or db::DatabaseError (PostgreSQL); a PostgreSQL store whose connection was
// lost connects again on its next call.
#ifndef VLQZ_WEBHOOKS_HISTORY_DELIVERY_HISTORY_H_
#define VLQZ_WEBHOOKS_HISTORY_DELIVERY_HISTORY_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlqz::webhooks {

// The history file of the embedded engine, in the data folder.
inline constexpr char kHistoryFileName[] = "webhook_history.sqlite";
inline constexpr int kDefaultHistoryDays = 14;
// How much of an answer (or error text) an attempt keeps.
inline constexpr std::size_t kKeptAnswerBytes = 1024;

struct Attempt {
  std::string source;
  std::int64_t row = 0;  // the trigger row's "Idx"
  std::string key;       // the API key, braced GUID
  std::string url;
  int attempt = 0;  // 1 for the first attempt of the row at the URL; set by Record
  std::int64_t at_ms = 0;
  std::int64_t duration_ms = 0;
  int status = 0;      // the HTTP status; 0 when there was no answer
  std::string answer;  // the answer's body, or the error text (first kKeptAnswerBytes)
};

enum class RowState { kPending, kFailed, kRedeliver };
std::string_view RowStateName(RowState state);

struct RowEntry {
  std::string source;
  std::int64_t row = 0;
  std::string key;
  std::string url;  // empty in a redelivery: every URL of the key
  RowState state = RowState::kPending;
  std::int64_t since_ms = 0;  // first failure, set-aside or queueing
  std::string last_error;
};

// What a listing selects; empty or zero fields select everything.
struct HistoryFilter {
  std::string source;
  std::string key;
  std::int64_t since_ms = 0;
};

class DeliveryHistory {
 public:
  virtual ~DeliveryHistory() = default;

  // Records an attempt; its number is one more than the last recorded for
  // the row and URL, and returned. A failed attempt (status not 2xx) makes
  // the row pending at that URL, keeping the time of its first failure.
  virtual int Record(const Attempt& attempt) = 0;
  // The row reached every URL it was posted to: it is no longer pending,
  // failed or queued.
  virtual void Delivered(const std::string& source, std::int64_t row) = 0;
  // Sets the row aside as failed at `url` (no longer pending there).
  virtual void SetAside(const std::string& source, std::int64_t row, const std::string& key, const std::string& url,
                        const std::string& error, std::int64_t at_ms) = 0;
  // Queues the row again, for `url` alone or (empty) every URL of its key.
  virtual void QueueRedelivery(const std::string& source, std::int64_t row, const std::string& url,
                               std::int64_t at_ms) = 0;

  // The attempts, oldest first.
  virtual std::vector<Attempt> Attempts(const HistoryFilter& filter) = 0;
  // The rows in `state`, by source and row.
  virtual std::vector<RowEntry> Rows(RowState state, const HistoryFilter& filter) = 0;
  // The latest attempt of `source` that failed; nullopt when none is kept.
  virtual std::optional<Attempt> LastFailure(const std::string& source) = 0;
  // Removes the attempts made before `before_ms`; returns how many. Rows
  // that are pending, failed or queued stay.
  virtual std::int64_t Prune(std::int64_t before_ms) = 0;
};

// The first `limit` bytes of `text`, cut before a UTF-8 sequence it would split.
std::string KeptText(std::string_view text, std::size_t limit = kKeptAnswerBytes);

// The SQLite history at `file`, created with its tables when missing.
std::unique_ptr<DeliveryHistory> OpenSqliteHistory(const std::filesystem::path& file);

// Where a PostgreSQL history lives: the alias's database on the server, and
// the login that writes it.
struct PgHistoryTarget {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  std::string password;
  std::string ssl_mode = "prefer";
};
// The PostgreSQL history (tables vlqz.webhook_history and vlqz.webhook_rows,
// see platform/db/postgres/pg_install.h). Connects on first use.
std::unique_ptr<DeliveryHistory> OpenPgHistory(PgHistoryTarget target);

// What an operator sees of one listener: rows being retried, rows set
// aside, and the latest failure ("HTTP <status>: <answer>", or the error
// text when there was no answer; empty when none is kept).
struct DeliverySummary {
  std::size_t pending = 0;
  std::size_t failed = 0;
  std::string last_error;
};
DeliverySummary Summarize(DeliveryHistory& history, const std::string& source);

// Which history a listener (or vlqzctl) uses; the host fills it from the
// settings.
struct HistoryOptions {
  enum class Kind { kNone, kSqlite, kPostgres } kind = Kind::kNone;
  std::filesystem::path sqlite_file;
  PgHistoryTarget pg;
  int days = kDefaultHistoryDays;  // kept this long; 0 or less: never pruned
};
// Null for Kind::kNone.
std::unique_ptr<DeliveryHistory> OpenHistory(const HistoryOptions& options);

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_HISTORY_DELIVERY_HISTORY_H_
