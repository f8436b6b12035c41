#include "webhooks/listener/trigger_pass.h"

#include <optional>
#include <vector>

#include "api/json/dataset_converter.h"
#include "data/value.h"
#include "platform/guid/guid.h"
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
  o.query_a.Close();
  o.query_a.SetSQL("SELECT * FROM QBE WHERE APIKey = GUID'" + key + "';");
  data::DataSet& qbe = o.query_a.Open();
  if (qbe.IsEmpty()) return std::nullopt;

  o.query_b.Close();
  o.query_b.rows().SetFiltered(false);
  const std::string sql = qbe.AsString("QBESQL");
  o.query_b.SetSQL(sql);
  Log("WebHook API Key", key);
  Log("WebHook API SQL", sql);
  data::DataSet& rows = o.query_b.Open();
  rows.SetFilter("Id = " + std::to_string(idx));
  rows.SetFiltered(true);
  if (rows.IsEmpty()) return std::nullopt;
  return json::IConverter::DataSet(rows).AsJSONArray();
}

}  // namespace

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
    if (!null_key && key != std::string(kNullGuid)) {
      if (!key) throw vlqz::Error("Invalid API key in Trigger_logs: " + key_text);
      const std::optional<std::string> json = DeliveryRows(o, *key, rows.AsInteger("Idx"));
      if (!json) {
        rows.Next();
        continue;
      }
      const std::string answer = CallWebHook(o.web_hooks, poster, *json, *key, "");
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
                        std::string_view api_key, const std::string& testing_url) {
  if (!testing_url.empty()) return poster.PostToTestingUrl(json, api_key, testing_url);
  const std::string key = NormalizeGuid(api_key).value_or(std::string(api_key));
  web_hooks.SetRange({data::Value::Guid(key)});
  std::vector<std::string> urls;
  data::DataSet& rows = web_hooks.rows();
  for (rows.First(); !rows.Eof(); rows.Next()) urls.push_back(rows.AsString("WebHookURL"));
  return poster.PostToAll(json, key, urls);
}

}  // namespace vlqz::webhooks
