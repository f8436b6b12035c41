// A trigger pass: every unposted row of "Trigger_logs" runs the stored query
// of its API key, filtered to the row, and the result is posted as a JSON row
// array to every "WebHooks" URL of that key; the row is then marked posted.
//
// A pass reads each key's stored query and URLs once, at its first row in
// the pass; changes to them are seen from the next pass on.
//
// A row is skipped (left unposted, retried on later passes) when its key has
// no stored query or the filtered result is empty. The null GUID or a null
// key marks the row without a request. A failed marking is logged
// ("Exception setting posted") and the pass goes on.
//
// A failed delivery (an error status, no answer) leaves the row unposted.
// Without a retry schedule it ends the pass with the error at once. With one
// (failures isolated), it holds back only the later rows of the same key,
// so that a key's rows still arrive in order; the rows of other keys go on in
// the same pass, and the first failure is raised once the pass is done. The
// failed URL then waits for its retry (retry_schedule.h): a row of any key
// that posts to a waiting URL holds back its key without a request. A row
// that has failed for longer than allowed is set aside: recorded as failed
// in the history, marked posted, and its key goes on.
//
// With a history, every post is recorded, and rows queued again there are
// posted again (to the queued URL alone when one was named).
//
// With row claims, the rows to post are claimed in batches and a row that
// another process holds is skipped; a row is marked posted only after its
// delivery succeeded, when its batch ends: after kClaimBatchMarks markings,
// once kClaimBatchAge has passed, and at the end of the pass (also one that
// ends with an error). So a process that dies posts again at most the rows
// of its open batch.
//
// Log labels (category "WebHooks"): "WebHook API Key", "WebHook API SQL",
// "Zapier response", "Exception setting posted", and those of the delivery
// (webhooks/delivery/web_hook_poster.h).
#ifndef VLQZ_WEBHOOKS_LISTENER_TRIGGER_PASS_H_
#define VLQZ_WEBHOOKS_LISTENER_TRIGGER_PASS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/db/query.h"
#include "platform/db/table.h"
#include "webhooks/delivery/web_hook_poster.h"
#include "webhooks/history/delivery_history.h"
#include "webhooks/listener/retry_schedule.h"

namespace vlqz::webhooks {

inline constexpr char kLogCategory[] = "WebHooks";
// The unposted rows of "Trigger_logs" ("Posted" is a Boolean stored as 0/1;
// the dataset filter compares it with an integer).
inline constexpr char kUnpostedFilter[] = "Posted = 0";

// Claims trigger rows for the time of their delivery, so that a pass of
// another process skips them instead of posting them too. Claims come in
// batches: a batch holds its rows until it ends, and the markings of the
// rows it delivered are written as it ends, so that a batch costs a few
// statements however many rows it holds. A batch that cannot end (its
// process dies, its markings fail) leaves its rows unposted: they are
// delivered again, never lost.
class RowClaims {
 public:
  // The most rows one Claim may name.
  static constexpr std::size_t kMaxRows = 32;

  virtual ~RowClaims() = default;
  // Starts a batch (none may be open) that holds those of `rows` (at most
  // kMaxRows) that are still unposted and that no other process holds,
  // without waiting for the others; returns them.
  virtual std::set<std::int64_t> Claim(const std::vector<std::int64_t>& rows) = 0;
  // Marks a row of the open batch posted as the batch ends.
  virtual void MarkPosted(std::int64_t row) = 0;
  // Ends the open batch, if any: writes its markings and frees its rows.
  // Throws when the markings cannot be written; call Abandon() then.
  virtual void Finish() = 0;
  // Ends the open batch, if any, without its markings.
  virtual void Abandon() noexcept = 0;
};

// When a pass ends its batch of claims.
inline constexpr std::size_t kClaimBatchMarks = RowClaims::kMaxRows;
inline constexpr std::chrono::milliseconds kClaimBatchAge{100};

// The objects of one listener that a pass works on. `watch` is "Trigger_logs"
// filtered to the unposted rows; `web_hooks` is "WebHooks" on index
// "ByApiKey"; both open. `stored_query_lookup` finds a key's stored query in
// "QBE", `delivery_rows` runs it for the trigger row.
struct TriggerObjects {
  db::Table& watch;
  db::Table& web_hooks;
  db::Query& stored_query_lookup;
  db::Query& delivery_rows;
  // The "Idx" of rows already reported for an "APIKey" that is no GUID.
  std::unordered_set<std::int64_t>& bad_key_rows;
  // Null: a failure ends the pass. Else failures are isolated per key.
  RetrySchedule* retries = nullptr;
  // Null: nothing recorded. Its failures are logged, never raised.
  DeliveryHistory* history = nullptr;
  // The listener's name in the history (its alias).
  std::string source = {};
  // Null: rows are not claimed (one process delivers).
  RowClaims* claims = nullptr;
};

// One pass over the unposted rows (re-read first). A row whose "APIKey" is
// no GUID is skipped like a key without a stored query (a warning the first
// time a pass meets it), and the pass goes on. Throws the first error other
// than a failed marking.
void ProcessTriggerTable(TriggerObjects& objects, const WebHookPoster& poster);

// The parameter that carries the trigger row's Idx in SelectById's text.
inline constexpr char kTriggerIdParam[] = "__TriggerRowIdx";

// "SELECT * FROM (<stored statement>) AS Q WHERE Q.\"Id\" = :__TriggerRowIdx":
// the rows of `stored_sql` whose output column "Id" equals the parameter,
// with the same columns in the same order. The statement keeps its own text
// and parameters; a final ";" and trailing comments are dropped. nullopt when
// `stored_sql` is not one row-returning statement with every string, quoted
// identifier, comment and parenthesis closed, or already names that
// parameter.
std::optional<std::string> SelectById(std::string_view stored_sql);

// How OpenRowsWithId selected the rows.
enum class IdSelection {
  kInSql,     // SelectById's text, run as it is
  kInMemory,  // the stored text run whole, then filtered to "Id = <id>"
};

// Opens on `query` the rows of `stored_sql` whose field "Id" equals `id`:
// the rows, columns, order and field types that running `stored_sql` and
// filtering the dataset to "Id = <id>" gives. The engine selects the rows
// where it gives exactly that: a single statement whose columns are all read
// from table columns, an integer "Id" and at most one matching row; anything
// else (several statements, a computed column, a failure of the wrapped
// text, ...) runs the stored text whole and filters it in memory, raising
// what that raises. Parameters of `stored_sql` keep the values `query`
// holds for them.
IdSelection OpenRowsWithId(db::Query& query, const std::string& stored_sql, std::int64_t id);

// Posts `json` to the URLs of `api_key` (braced GUID), in index order, or to
// `testing_url` alone when it is not empty. Returns the last answer's body,
// or "nothing to do" when nothing was posted. `row`: the trigger row's
// "Idx", which keeps a signed post's message id the same on every attempt.
std::string CallWebHook(db::Table& web_hooks, const WebHookPoster& poster, std::string_view json,
                        std::string_view api_key, const std::string& testing_url, std::int64_t row = 0);

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_LISTENER_TRIGGER_PASS_H_
