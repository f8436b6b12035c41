#include "webhooks/listener/trigger_pass.h"

#include <optional>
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

// The JSON rows to deliver for the current trigger row, or nullopt to skip it.
std::optional<std::string> DeliveryRows(TriggerObjects& o, const std::string& key, std::int32_t idx) {
  o.stored_query_lookup.Close();
  o.stored_query_lookup.SetSQL("SELECT * FROM QBE WHERE APIKey = GUID'" + key + "';");
  data::DataSet& qbe = o.stored_query_lookup.Open();
  if (qbe.IsEmpty()) return std::nullopt;

  const std::string sql = qbe.AsString("QBESQL");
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

void ProcessTriggerTable(TriggerObjects& o, const WebHookPoster& poster) {
  o.watch.Refresh();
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
    if (!null_key && key != std::string(kNilGuid)) {
      const std::optional<std::string> json = DeliveryRows(o, *key, rows.AsInteger("Idx"));
      if (!json) {
        rows.Next();
        continue;
      }
      const std::string answer =
          CallWebHook(o.web_hooks, poster, *json, *key, "", rows.AsLargeInt(rows.FieldIndex("Idx")));
      Log("Zapier response", answer);
    }
    if (MarkPosted(o.watch) && rows.RecordCount() + 1 == count) {
      rows.MoveTo(recno);  // the marked row left the view: the next one is here
    } else {
      rows.MoveTo(recno);
      rows.Next();
    }
  }
}

std::string CallWebHook(db::Table& web_hooks, const WebHookPoster& poster, std::string_view json,
                        std::string_view api_key, const std::string& testing_url, std::int64_t row) {
  if (!testing_url.empty()) return poster.PostToTestingUrl(json, api_key, testing_url);
  const std::string key = NormalizeGuid(api_key).value_or(std::string(api_key));
  web_hooks.SetRange({data::Value::Guid(key)});
  std::vector<std::string> urls;
  data::DataSet& rows = web_hooks.rows();
  for (rows.First(); !rows.Eof(); rows.Next()) urls.push_back(rows.AsString("WebHookURL"));
  return poster.PostToAll(json, key, urls, row);
}

}  // namespace vlqz::webhooks
