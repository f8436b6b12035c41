/*
 * Implements the delivery history once for both databases: SqlHistory builds each statement, and
 * the SqlRunner it owns executes it and returns rows as text, which are parsed back here. Two
 * tables carry the data. One takes a line per attempt and loses lines only through Prune; the
 * other holds the current state entries, keyed by source, row, URL and state. Record writes to
 * both when an attempt fails, while SetAside, QueueRedelivery and Delivered change only the state
 * entries. Summarize works through the public interface alone, so it suits other histories too.
 */
#include "webhooks/history/sql_history.h"

#include <string>
#include <utility>

namespace vlqz::webhooks {

// These names are stored in the state column, and the statements below also spell them out as
// literals. Changing one here without the other would make Rows miss entries.
std::string_view RowStateName(RowState state) {
  switch (state) {
    case RowState::kPending: return "pending";
    case RowState::kFailed: return "failed";
    case RowState::kRedeliver: return "redeliver";
  }
  return "pending";
}

// The limit counts bytes, not characters. For "ab" plus a two-byte character and limit 3, byte 3
// is a continuation byte (10xxxxxx), so the cut moves back to 2 and "ab" remains.
std::string KeptText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back to the first byte of the sequence the cut falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

namespace {

// Status 0, used when no HTTP answer came, counts as a failure, as does a redirect such as 302.
// LastFailure repeats this range in SQL, so both must change together.
bool IsSuccessStatus(int status) { return status >= 200 && status < 300; }

// "WHERE" conditions for a filter; values appended from $<first>.
std::string Conditions(const HistoryFilter& f, const char* time_column, std::vector<std::string>& values) {
  std::string where;
  auto add = [&](const std::string& condition, std::string value) {
    // The value goes in first, so the new size is its placeholder number. With "pending" already
    // in values, a source filter becomes " AND source = $2".
    values.push_back(std::move(value));
    where += " AND " + condition + " = $" + std::to_string(values.size());
  };
  if (!f.source.empty()) add("source", f.source);
  // The column is put in upper case here but the value is not: callers must pass f.key through
  // Upper first, or a key with small letters matches nothing.
  if (!f.key.empty()) add("upper(api_key)", f.key);
  if (f.since_ms > 0) {
    values.push_back(std::to_string(f.since_ms));
    where += std::string(" AND ") + time_column + " >= $" + std::to_string(values.size());
  }
  return where;
}

// Changes only ASCII letters and ignores the locale; braces, digits and hyphens of a key pass
// through.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

class SqlHistory : public DeliveryHistory {
 public:
  explicit SqlHistory(std::unique_ptr<SqlRunner> runner)
      : run_(std::move(runner)), history_(run_->Table("webhook_history")), rows_(run_->Table("webhook_rows")) {}

  int Record(const Attempt& a) override {
    // One statement numbers and writes the attempt: a delivery writes its
    // history at every post.
    const std::string answer = KeptText(a.answer);
    // MAX without GROUP BY yields one row even when nothing matches, so COALESCE turns the first
    // attempt into 0 + 1 = 1. The CASTs are needed because parameters in a SELECT list do not take
    // their type from the target column in PostgreSQL.
    const SqlRows inserted = run_->Run(
        "INSERT INTO " + history_ +
            " (source, row_id, api_key, url, attempt, at_ms, duration_ms, status, answer)"
            " SELECT CAST($1 AS TEXT), CAST($2 AS BIGINT), CAST($3 AS TEXT), CAST($4 AS TEXT),"
            " COALESCE(MAX(attempt), 0) + 1, CAST($5 AS BIGINT), CAST($6 AS BIGINT), CAST($7 AS INTEGER),"
            " CAST($8 AS TEXT) FROM " +
            history_ + " WHERE source = $1 AND row_id = CAST($2 AS BIGINT) AND url = $4 RETURNING attempt",
        {a.source, std::to_string(a.row), a.key, a.url, std::to_string(a.at_ms), std::to_string(a.duration_ms),
         std::to_string(a.status), answer});
    const int number = std::stoi(inserted.at(0).at(0));
    if (!IsSuccessStatus(a.status)) {
      // On conflict only last_error changes, so since_ms keeps the time of the first failure:
      // failures at 1000 and 2000 leave since_ms 1000 with the second error.
      run_->Run("INSERT INTO " + rows_ +
                    " (source, row_id, url, state, api_key, since_ms, last_error) VALUES ($1, $2, $3, 'pending', $4, "
                    "$5, $6) ON CONFLICT (source, row_id, url, state) DO UPDATE SET last_error = excluded.last_error",
                {a.source, std::to_string(a.row), a.url, a.key, std::to_string(a.at_ms), answer});
    }
    return number;
  }

  // Clears the row's entries for every URL and in every state. Its attempts stay in the history
  // until they are pruned.
  void Delivered(const std::string& source, std::int64_t row) override {
    run_->Run("DELETE FROM " + rows_ + " WHERE source = $1 AND row_id = $2", {source, std::to_string(row)});
  }

  void SetAside(const std::string& source, std::int64_t row, const std::string& key, const std::string& url,
                const std::string& error, std::int64_t at_ms) override {
    // Pending and redelivery entries go for all URLs of the row, while failed entries for other
    // URLs stay. An existing failed entry for this URL is refreshed by the insert below.
    run_->Run("DELETE FROM " + rows_ + " WHERE source = $1 AND row_id = $2 AND state <> 'failed'",
              {source, std::to_string(row)});
    // Unlike Record, a repeated call also moves since_ms, so it holds the time the row was last
    // set aside.
    run_->Run("INSERT INTO " + rows_ +
                  " (source, row_id, url, state, api_key, since_ms, last_error) VALUES ($1, $2, $3, 'failed', $4, $5, "
                  "$6) ON CONFLICT (source, row_id, url, state) DO UPDATE SET since_ms = excluded.since_ms,"
                  " last_error = excluded.last_error",
              {source, std::to_string(row), url, key, std::to_string(at_ms), KeptText(error)});
  }

  void QueueRedelivery(const std::string& source, std::int64_t row, const std::string& url,
                       std::int64_t at_ms) override {
    // The key of the row as the history knows it (empty when it never
    // failed); the listener reads the row's own key when it posts.
    const SqlRows key =
        run_->Run("SELECT api_key FROM " + history_ + " WHERE source = $1 AND row_id = $2 ORDER BY id DESC LIMIT 1",
                  {source, std::to_string(row)});
    // State is part of the key, so this entry stands beside a failed one for the same row instead
    // of replacing it. Queuing again only renews the time.
    run_->Run("INSERT INTO " + rows_ +
                  " (source, row_id, url, state, api_key, since_ms, last_error) VALUES ($1, $2, $3, 'redeliver', $4, "
                  "$5, '') ON CONFLICT (source, row_id, url, state) DO UPDATE SET since_ms = excluded.since_ms",
              {source, std::to_string(row), url, key.empty() ? std::string() : key[0][0], std::to_string(at_ms)});
  }

  std::vector<Attempt> Attempts(const HistoryFilter& filter) override {
    std::vector<std::string> values;
    HistoryFilter f = filter;
    f.key = Upper(f.key);
    const std::string where = Conditions(f, "at_ms", values);
    // "1 = 1" lets each optional condition start with " AND", even when there is none. The id
    // orders attempts that share a time.
    const SqlRows rows =
        run_->Run("SELECT source, row_id, api_key, url, attempt, at_ms, duration_ms, status, answer FROM " + history_ +
                      " WHERE 1 = 1" + where + " ORDER BY at_ms, id",
                  values);
    std::vector<Attempt> out;
    for (const auto& r : rows) {
      out.push_back(Attempt{r[0], std::stoll(r[1]), r[2], r[3], std::stoi(r[4]), std::stoll(r[5]), std::stoll(r[6]),
                            std::stoi(r[7]), r[8]});
    }
    return out;
  }

  std::vector<RowEntry> Rows(RowState state, const HistoryFilter& filter) override {
    // The state takes $1, so the filter's conditions number their values from $2.
    std::vector<std::string> values{std::string(RowStateName(state))};
    HistoryFilter f = filter;
    f.key = Upper(f.key);
    const std::string where = Conditions(f, "since_ms", values);
    const SqlRows rows = run_->Run("SELECT source, row_id, api_key, url, since_ms, last_error FROM " + rows_ +
                                       " WHERE state = $1" + where + " ORDER BY source, row_id, url",
                                   values);
    std::vector<RowEntry> out;
    for (const auto& r : rows)
      out.push_back(RowEntry{r[0], std::stoll(r[1]), r[2], r[3], state, std::stoll(r[4]), r[5]});
    return out;
  }

  std::optional<Attempt> LastFailure(const std::string& source) override {
    // The latest is chosen by attempt time, with id deciding ties, so a failure recorded late with
    // an older time does not win.
    const SqlRows r =
        run_->Run("SELECT source, row_id, api_key, url, attempt, at_ms, duration_ms, status, answer FROM " + history_ +
                      " WHERE source = $1 AND (status < 200 OR status > 299)" + " ORDER BY at_ms DESC, id DESC LIMIT 1",
                  {source});
    if (r.empty()) return std::nullopt;
    return Attempt{r[0][0],
                   std::stoll(r[0][1]),
                   r[0][2],
                   r[0][3],
                   std::stoi(r[0][4]),
                   std::stoll(r[0][5]),
                   std::stoll(r[0][6]),
                   std::stoi(r[0][7]),
                   r[0][8]};
  }

  std::int64_t Prune(std::int64_t before_ms) override {
    // Run returns rows and no count of changed lines, so the number comes from a COUNT with the
    // same condition before the DELETE. An attempt at exactly before_ms is kept.
    const SqlRows n = run_->Run("SELECT COUNT(*) FROM " + history_ + " WHERE at_ms < $1", {std::to_string(before_ms)});
    run_->Run("DELETE FROM " + history_ + " WHERE at_ms < $1", {std::to_string(before_ms)});
    return n.empty() ? 0 : std::stoll(n[0][0]);
  }

 private:
  // Must stay declared before the two table names: members are initialized in declaration order,
  // and both names are asked of this runner.
  std::unique_ptr<SqlRunner> run_;
  const std::string history_;
  const std::string rows_;
};

}  // namespace

DeliverySummary Summarize(DeliveryHistory& history, const std::string& source) {
  DeliverySummary summary;
  // Entries are counted per URL, so a row pending at two URLs adds 2.
  summary.pending = history.Rows(RowState::kPending, {source, "", 0}).size();
  summary.failed = history.Rows(RowState::kFailed, {source, "", 0}).size();
  // The failure comes from the attempts, not the row states, so it still shows after its row was
  // delivered. Status 0 has no HTTP code to show, so the answer text stands alone; otherwise it
  // reads like "HTTP 500: down".
  if (const std::optional<Attempt> last = history.LastFailure(source)) {
    summary.last_error =
        last->status == 0 ? last->answer : "HTTP " + std::to_string(last->status) + ": " + last->answer;
  }
  return summary;
}

std::unique_ptr<DeliveryHistory> MakeSqlHistory(std::unique_ptr<SqlRunner> runner) {
  return std::make_unique<SqlHistory>(std::move(runner));
}

}  // namespace vlqz::webhooks
