#include "webhooks/listener/trigger_pass.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/guid.h"
#include "data/value.h"
#include "json/dataset_converter.h"
#include "platform/db/sql/parameters.h"
#include "platform/db/sql/statements.h"
#include "platform/db/sql/tokenizer.h"
#include "platform/log/log.h"

namespace vlqz::webhooks {

namespace {

void Log(std::string_view label, std::string_view value) { log::Send(kLogCategory, label, value); }

// Sets "Posted" on the current row. True when the row is marked.
bool MarkPosted(db::Table& watch) {
  try {
    watch.Edit();
    watch.rows().SetBoolean(watch.rows().FieldIndex("Posted"), true);
    watch.Post();
    return true;
  } catch (const std::exception& e) {
    log::Write(log::Level::kError, kLogCategory, "Exception setting posted", e.what());
    try {
      watch.Cancel();
    } catch (const std::exception&) {
    }
    return false;
  }
}

// What a pass reads once per key: the key's stored statement (none when the
// key has no stored query) and its URLs. A change to either is seen from
// the next pass on.
struct KeyLookups {
  std::map<std::string, std::optional<std::string>> stored_sql;
  std::map<std::string, std::vector<std::string>> urls;
};

// The JSON rows to deliver for the current trigger row, or nullopt to skip it.
std::optional<std::string> DeliveryRows(TriggerObjects& o, KeyLookups& lookups, const std::string& key,
                                        std::int32_t idx) {
  auto stored = lookups.stored_sql.find(key);
  if (stored == lookups.stored_sql.end()) {
    o.stored_query_lookup.Close();
    o.stored_query_lookup.SetSQL("SELECT * FROM QBE WHERE APIKey = GUID'" + key + "';");
    data::DataSet& qbe = o.stored_query_lookup.Open();
    std::optional<std::string> sql;
    if (!qbe.IsEmpty()) sql = qbe.AsString("QBESQL");
    o.stored_query_lookup.Close();
    stored = lookups.stored_sql.emplace(key, std::move(sql)).first;
  }
  if (!stored->second) return std::nullopt;

  const std::string& sql = *stored->second;
  Log("WebHook API Key", key);
  Log("WebHook API SQL", sql);
  OpenRowsWithId(o.delivery_rows, sql, idx);
  data::DataSet& rows = o.delivery_rows.rows();
  if (rows.IsEmpty()) return std::nullopt;
  return json::DataSetJson(rows).AsJSONArray();
}

// The stored statement of `sql` from its first byte to its last meaningful
// token (a final ";" and trailing comments left out), or nullopt when `sql`
// is not one row-returning statement with every string, quoted identifier,
// comment and parenthesis closed.
std::optional<std::string_view> SingleSelect(std::string_view sql) {
  const std::vector<std::string_view> statements = sql::SplitStatements(sql);
  if (statements.size() != 1 || !sql::ReturnsRows(statements[0])) return std::nullopt;
  const std::string_view statement = statements[0];
  int depth = 0;
  std::size_t end = 0;
  for (const sql::Token& t : sql::Tokenize(statement)) {
    if (t.unterminated) return std::nullopt;
    if (t.IsTrivia()) continue;
    if (t.Is(sql::TokenKind::kLeftParen)) ++depth;
    if (t.Is(sql::TokenKind::kRightParen) && --depth < 0) return std::nullopt;
    end = t.end();
  }
  if (depth != 0 || end == 0) return std::nullopt;
  return statement.substr(0, end);
}

bool IsIntegerType(data::TFieldType type) {
  using T = data::TFieldType;
  return type == T::ftSmallint || type == T::ftInteger || type == T::ftWord || type == T::ftLargeint ||
         type == T::ftAutoInc;
}

// True when the rows of the wrapped statement are certain to be those the
// stored statement gives after the in-memory filter, field by field:
//  - every column is read straight from a table column, so its type comes
//    from the column's declaration (a computed column is typed from the first
//    value of the whole result, or as a comparison from the select list, and
//    the wrapping would change either);
//  - no column was renamed to tell apart two output names that differ only in
//    letter case (the engine writes "name:1");
//  - "Id" is an integer, which the engine and the filter compare alike;
//  - at most one row: the order of several rows with the same Id is the one
//    the stored statement's plan gives, which an added condition may change.
bool SameAsFilteredInMemory(const data::DataSet& rows) {
  if (rows.RecordCount() > 1) return false;
  for (std::size_t i = 0; i < rows.FieldCount(); ++i) {
    const data::Field& f = rows.field(i);
    if (f.source_table.empty() || f.source_column.empty()) return false;
    if (f.name.find(':') != std::string::npos) return false;
  }
  const std::optional<std::size_t> id = rows.FindField("Id");
  return id && IsIntegerType(rows.field(*id).type);
}

}  // namespace

std::optional<std::string> SelectById(std::string_view stored_sql) {
  const std::optional<std::string_view> body = SingleSelect(stored_sql);
  if (!body) return std::nullopt;
  for (const std::string& name : sql::ListParameters(stored_sql))
    if (EqualsIgnoreCase(name, kTriggerIdParam)) return std::nullopt;
  return "SELECT * FROM (" + std::string(*body) + ") AS Q WHERE Q.\"Id\" = :" + kTriggerIdParam;
}

IdSelection OpenRowsWithId(db::Query& query, const std::string& stored_sql, std::int64_t id) {
  query.Close();
  query.rows().SetFiltered(false);
  if (const std::optional<std::string> wrapped = SelectById(stored_sql)) {
    query.SetSQL(*wrapped);
    query.ParamByName(kTriggerIdParam).SetAsInteger(id);
    bool taken = false;
    try {
      taken = SameAsFilteredInMemory(query.Open());
    } catch (const vlqz::Error&) {
      // Whatever the wrapped text cannot do, the stored text run whole says
      // in its own words below.
    }
    if (taken) return IdSelection::kInSql;
    query.Close();
  }
  // The wrapping's parameter is not the stored text's: a stored text that
  // names it finds it as fresh as it always did.
  if (data::Param* own = query.params().Find(kTriggerIdParam)) {
    own->set_type(data::TFieldType::ftUnknown);
    own->Clear();
  }
  query.SetSQL(stored_sql);
  data::DataSet& rows = query.Open();
  rows.SetFilter("Id = " + std::to_string(id));
  rows.SetFiltered(true);
  return IdSelection::kInMemory;
}

namespace {

// The URLs of a key, in index order.
std::vector<std::string> UrlsOf(db::Table& web_hooks, const std::string& key) {
  web_hooks.SetRange({data::Value::Guid(key)});
  std::vector<std::string> urls;
  data::DataSet& rows = web_hooks.rows();
  for (rows.First(); !rows.Eof(); rows.Next()) urls.push_back(rows.AsString("WebHookURL"));
  return urls;
}

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs a write to the history; a history that cannot be written never holds
// up a delivery.
template <typename F>
void Remember(DeliveryHistory* history, F&& write) {
  if (!history) return;
  try {
    write(*history);
  } catch (const std::exception& e) {
    log::Write(log::Level::kWarning, kLogCategory, "Web hook history not written", e.what());
  }
}

// The rows queued again in the history: row -> the URLs named ("" for all).
std::map<std::int64_t, std::set<std::string>> QueuedRows(TriggerObjects& o) {
  std::map<std::int64_t, std::set<std::string>> queued;
  Remember(o.history, [&](DeliveryHistory& h) {
    for (const RowEntry& e : h.Rows(RowState::kRedeliver, {o.source, "", 0})) queued[e.row].insert(e.url);
  });
  return queued;
}

// Delivers one row's JSON to the URLs of its key. True when delivered (or
// set aside); false when it failed and holds back its key. Raises what a
// pass without a retry schedule raises, and errors that are not a post's.
bool DeliverRow(TriggerObjects& o, KeyLookups& lookups, const WebHookPoster& poster, const std::string& key,
                std::int64_t row, const std::string& json, const std::map<std::int64_t, std::set<std::string>>& queued,
                std::set<std::string>& attempted, std::exception_ptr& first_failure) {
  auto known = lookups.urls.find(key);
  if (known == lookups.urls.end()) known = lookups.urls.emplace(key, UrlsOf(o.web_hooks, key)).first;
  std::vector<std::string> urls = known->second;
  if (auto it = queued.find(row); it != queued.end() && !it->second.count("")) {
    std::erase_if(urls, [&](const std::string& url) { return !it->second.count(url); });
  }
  if (o.retries) {
    for (const auto& url : urls)
      if (o.retries->Waiting(url)) return false;  // its retry is not due: no request
  }
  std::optional<PostResult> failed;
  const auto observe = [&](const PostResult& r) {
    attempted.insert(r.url);
    if (!IsSuccess(r.status)) failed = r;
    Remember(o.history, [&](DeliveryHistory& h) {
      h.Record(
          Attempt{o.source, row, key, r.url, 0, UnixMs() - r.duration.count(), r.duration.count(), r.status, r.answer});
    });
  };
  try {
    const std::string answer = poster.PostToAll(json, key, urls, row, observe);
    Log("Zapier response", answer);
  } catch (const std::exception&) {
    if (!o.retries || !failed) throw;
    if (!first_failure) first_failure = std::current_exception();
    o.retries->Failed(failed->url);
    if (!o.retries->RowFailedTooLong(row)) return false;
    log::Write(log::Level::kWarning, kLogCategory, "Web hook row set aside as failed", std::to_string(row));
    Remember(o.history,
             [&](DeliveryHistory& h) { h.SetAside(o.source, row, key, failed->url, failed->answer, UnixMs()); });
    o.retries->RowDone(row);
    return true;
  }
  if (o.retries) {
    for (const auto& url : urls) o.retries->Succeeded(url);
    o.retries->RowDone(row);
  }
  Remember(o.history, [&](DeliveryHistory& h) { h.Delivered(o.source, row); });
  return true;
}

// The pass's open batch of claims (see RowClaims). A row is delivered only
// while the batch holds it; a row the batch did not ask for ends it and
// starts the next one with the rows from there on. The batch also ends when
// it is due, and when the pass is done with it, even by an error, so that
// what was delivered is marked.
class ClaimBatch {
 public:
  explicit ClaimBatch(RowClaims* claims) : claims_(claims) {}
  ~ClaimBatch() { End(); }
  ClaimBatch(const ClaimBatch&) = delete;
  ClaimBatch& operator=(const ClaimBatch&) = delete;

  // True when the batch holds `row`, claiming the rows `ahead()` names
  // (`row` first) when the open batch did not ask for it.
  template <typename Ahead>
  bool Hold(std::int64_t row, Ahead&& ahead) {
    if (!asked_.count(row)) {
      End();
      const std::vector<std::int64_t> rows = ahead();
      held_ = claims_->Claim(rows);
      asked_.insert(rows.begin(), rows.end());
      started_ = std::chrono::steady_clock::now();
    }
    return held_.count(row) != 0;
  }

  void MarkPosted(std::int64_t row) {
    claims_->MarkPosted(row);
    ++marks_;
  }

  // Ends the batch when it has enough markings or is old enough.
  void EndIfDue() {
    if (asked_.empty()) return;
    if (marks_ >= kClaimBatchMarks || std::chrono::steady_clock::now() - started_ >= kClaimBatchAge) End();
  }

  // Ends the open batch. Markings that cannot be written are logged as a
  // failed marking is ("Exception setting posted"): their rows stay unposted.
  void End() noexcept {
    if (asked_.empty()) return;
    asked_.clear();
    held_.clear();
    marks_ = 0;
    try {
      claims_->Finish();
    } catch (const std::exception& e) {
      log::Write(log::Level::kError, kLogCategory, "Exception setting posted", e.what());
      claims_->Abandon();
    }
  }

 private:
  RowClaims* claims_;
  std::set<std::int64_t> asked_;
  std::set<std::int64_t> held_;
  std::size_t marks_ = 0;
  std::chrono::steady_clock::time_point started_;
};

// The "Idx" of the rows from the current one on, at most `limit`; the
// current row stays current.
std::vector<std::int64_t> RowsAhead(data::DataSet& rows, std::size_t limit) {
  const std::size_t recno = rows.RecNo();
  const std::size_t idx = rows.FieldIndex("Idx");
  std::vector<std::int64_t> ahead;
  for (; !rows.Eof() && ahead.size() < limit; rows.Next()) ahead.push_back(rows.AsLargeInt(idx));
  rows.MoveTo(recno);
  return ahead;
}

}  // namespace

void ProcessTriggerTable(TriggerObjects& o, const WebHookPoster& poster) {
  const RetrySchedule::Clock::time_point pass_start = o.retries ? o.retries->Now() : RetrySchedule::Clock::time_point{};
  o.watch.Refresh();
  const std::map<std::int64_t, std::set<std::string>> queued = QueuedRows(o);
  std::set<std::string> held_keys;  // keys with a failed row earlier in this pass
  std::set<std::string> attempted;  // URLs posted to in this pass
  std::exception_ptr first_failure;
  KeyLookups lookups;
  ClaimBatch batch(o.claims);
  data::DataSet& rows = o.watch.rows();
  rows.First();
  while (!rows.Eof()) {
    const std::size_t recno = rows.RecNo();
    const std::size_t count = rows.RecordCount();
    const bool null_key = rows.IsNull("APIKey");
    const std::string key_text = null_key ? std::string() : rows.AsString("APIKey");
    const std::optional<std::string> key = null_key ? std::nullopt : NormalizeGuid(key_text);
    if (!null_key && !key) {
      // No stored query can have this key: skip the row as for an unknown
      // key, so that one bad row never holds up the others.
      if (o.bad_key_rows.insert(rows.AsLargeInt(rows.FieldIndex("Idx"))).second)
        log::Write(log::Level::kWarning, kLogCategory, "Invalid API key in Trigger_logs", key_text);
      rows.Next();
      continue;
    }
    const bool requested = !null_key && key != std::string(kNilGuid);
    if (requested && held_keys.count(*key)) {  // behind a failed row of its key
      rows.Next();
      continue;
    }
    const std::int64_t row = rows.AsLargeInt(rows.FieldIndex("Idx"));
    if (o.claims) {
      batch.EndIfDue();
      if (!batch.Hold(row, [&] { return RowsAhead(rows, RowClaims::kMaxRows); })) {
        rows.Next();  // another process delivers it
        continue;
      }
    }
    if (requested) {
      const std::optional<std::string> json = DeliveryRows(o, lookups, *key, rows.AsInteger("Idx"));
      if (!json) {
        rows.Next();
        continue;
      }
      if (!DeliverRow(o, lookups, poster, *key, row, *json, queued, attempted, first_failure)) {
        held_keys.insert(*key);
        rows.Next();
        continue;
      }
    }
    if (o.claims) {  // marked as its batch ends; it stays in view till then
      batch.MarkPosted(row);
      rows.Next();
      continue;
    }
    const bool marked = MarkPosted(o.watch);
    if (marked && rows.RecordCount() + 1 == count) {
      rows.MoveTo(recno);  // the marked row left the view: the next one is here
    } else {
      rows.MoveTo(recno);
      rows.Next();
    }
  }
  batch.End();
  // A URL whose retry came but that had no row to post is tried afresh.
  if (o.retries) o.retries->ForgetDueExcept(attempted, pass_start);
  if (first_failure) std::rethrow_exception(first_failure);
}

std::string CallWebHook(db::Table& web_hooks, const WebHookPoster& poster, std::string_view json,
                        std::string_view api_key, const std::string& testing_url, std::int64_t row) {
  if (!testing_url.empty()) return poster.PostToTestingUrl(json, api_key, testing_url);
  const std::string key = NormalizeGuid(api_key).value_or(std::string(api_key));
  return poster.PostToAll(json, key, UrlsOf(web_hooks, key), row);
}

}  // namespace vlqz::webhooks
