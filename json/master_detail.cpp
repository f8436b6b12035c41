/*
 * Converts between flat joined rows and master/detail JSON. For output, Nested splits the columns
 * into a master and a lines dataset, renders the masters with a placeholder for their details,
 * then puts the filtered lines of each key in its place. For input, the two GetJSONDetail
 * functions parse the body anew on each call and share DetailsOf for the check of its shape.
 * IsMasterDetail tells from the column names alone whether a dataset has this form.
 */
#include "json/master_detail.h"

#include <optional>
#include <vector>

#include "json/dataset_converter.h"
#include "json/error_array.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/log/log.h"

namespace vlqz::json {
namespace {

constexpr std::string_view kMasterKey = "master_id";
constexpr std::string_view kDetailMark = "detail!";

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The body's "details" array, or null when the body is not JSON.
const rapidjson::Value* DetailsOf(const rapidjson::Document* doc) {
  // Text that is not JSON passes through as null, which callers turn into 0 or an empty string;
  // valid JSON of the wrong shape throws instead.
  if (doc == nullptr) return nullptr;
  const rapidjson::Value* details = FirstMember(*doc, "details");
  if (!doc->IsObject() || details == nullptr || !details->IsArray())
    throw EMasterDetailException("The JSON body has no \"details\" array.");
  return details;
}

// The columns of `from` selected by `take`, same names, types and sizes.
template <typename Pred>
std::vector<std::size_t> AddColumns(const data::DataSet& from, data::DataSet& to, Pred take) {
  // Entry c is the column of `from` that fills column c of `to`; CopyRow depends on this order.
  std::vector<std::size_t> source;
  for (std::size_t i = 0; i < from.FieldCount(); ++i) {
    const data::Field& f = from.field(i);
    if (!take(f.name)) continue;
    to.AddField(f.name, f.type, f.size);
    // Columns are copied by name, the first of a name winning.
    source.push_back(from.FieldIndex(f.name));
  }
  return source;
}

// Fills only the columns listed in `source`, so a column added to `to` after AddColumns, such as
// "detail", stays unset here.
void CopyRow(const data::DataSet& from, data::DataSet& to, const std::vector<std::size_t>& source) {
  to.Append();
  for (std::size_t c = 0; c < source.size(); ++c) to.SetValue(c, from.GetValue(source[c]));
  to.Post();
}

// Moves `from` past the inserted text, so a later call cannot match inside it. Without a match
// both `text` and `from` stay unchanged.
void ReplaceFirst(std::string& text, std::size_t& from, std::string_view what, std::string_view with) {
  const std::size_t at = text.find(what, from);
  if (at == std::string::npos) return;
  text.replace(at, what.size(), with);
  from = at + with.size();
}

std::string Nested(data::DataSet& ds, bool meta) {
  // A name with master_id but without the detail mark goes to both datasets: the lines need the
  // key for their filter.
  const auto is_master = [](std::string_view n) { return !Contains(n, kDetailMark); };
  const auto is_line = [](std::string_view n) { return Contains(n, kDetailMark) || Contains(n, kMasterKey); };

  data::DataSet master;
  const std::vector<std::size_t> master_source = AddColumns(ds, master, is_master);
  // Taken before AddField, so the count is the index that the new last column gets.
  const std::size_t detail_col = master.FieldCount();
  master.AddField("detail", data::TFieldType::ftInteger);
  data::DataSet lines;
  const std::vector<std::size_t> line_source = AddColumns(ds, lines, is_line);
  master.Open();
  lines.Open();

  // The structure needs no rows: the "int" type of the placeholder column is replaced by the whole
  // column list of the lines.
  if (meta) {
    std::string answer = DataSetJson(master).AsJSONStructure().value_or("[{}]");
    const std::string line_meta = DataSetJson(lines).AsJSONStructure().value_or(std::string(kEmptyResult));
    std::size_t from = 0;
    ReplaceFirst(answer, from, "\"key\":\"detail\",\"type\":\"int\"", "\"key\":\"detail\",\"type\":" + line_meta);
    return answer;
  }

  const std::size_t key_col = ds.FieldIndex(kMasterKey);
  const data::DataSet::Bookmark mark = ds.GetBookmark();
  // Collected in a first pass so that the second can compare a row with its successor without
  // moving the cursor.
  std::vector<std::int32_t> keys;
  keys.reserve(ds.RecordCount());
  for (ds.First(); !ds.Eof(); ds.Next()) keys.push_back(ds.AsInteger(key_col));

  // Every row gives a line; of each run of consecutive rows with one key
  // only the last row gives a master.
  std::vector<std::int32_t> master_keys;
  std::size_t row = 0;
  for (ds.First(); !ds.Eof(); ds.Next(), ++row) {
    CopyRow(ds, lines, line_source);
    // With keys 7, 7, 9 all three rows become lines, but only the second and third become masters,
    // giving master_keys 7, 9. Equal keys must be adjacent: 7, 9, 7 gives three masters.
    if (row + 1 < keys.size() && keys[row + 1] == keys[row]) continue;
    CopyRow(ds, master, master_source);
    master.Edit();
    // The value must stay 1, as the replacement below searches for the text "detail":1.
    master.SetInteger(detail_col, 1);
    master.Post();
    master_keys.push_back(keys[row]);
  }
  ds.GotoBookmark(mark);

  std::string answer = DataSetJson(master).AsJSONArray().value_or(std::string(kEmptyResult));
  // Each master object ends with the only "detail":1 of its own text, so
  // replacing in master order from the last replacement on is exact.
  std::size_t from = 0;
  for (const std::int32_t key : master_keys) {
    for (const data::Field& f : ds.fields()) log::Debug("Master Detaill - Detail Field", f.name);
    // The filter covers all lines, not just one run, so a key that returns in a later run gets its
    // full set of lines under each of its masters.
    lines.SetFilter(std::string(kMasterKey) + " = " + std::to_string(key));
    lines.SetFiltered(true);
    const std::string rows = DataSetJson(lines).AsJSONArray().value_or(std::string(kEmptyResult));
    ReplaceFirst(answer, from, "\"detail\":1", "\"detail\":" + rows);
  }
  return answer;
}

}  // namespace

// Gives 0 both for an empty "details" array and for text that is not JSON.
int GetJSONDetailCount(std::string_view JSONString) {
  const auto doc = ParseJSON(JSONString);
  const rapidjson::Value* details = DetailsOf(doc.get());
  return details ? static_cast<int>(details->Size()) : 0;
}

// Row counts from 0. Text that is not JSON gives an empty string before the range check, so no row
// number throws there.
std::string GetJSONDetailRow(std::string_view JSONString, int Row) {
  const auto doc = ParseJSON(JSONString);
  const rapidjson::Value* details = DetailsOf(doc.get());
  if (details == nullptr) return {};
  if (Row < 0 || static_cast<rapidjson::SizeType>(Row) >= details->Size())
    throw EMasterDetailException("The JSON body has no detail row " + std::to_string(Row) + ".");
  const rapidjson::Value& row = (*details)[static_cast<rapidjson::SizeType>(Row)];
  if (!row.IsObject()) throw EMasterDetailException("Detail row " + std::to_string(Row) + " is not a JSON object.");
  return ToJSONText(row);
}

std::string MasterDetailtoJSON(data::DataSet& dataSet, bool meta) {
  std::string answer = Nested(dataSet, meta);
  log::Debug("Master Detail. JSON String", answer);
  return answer;
}

// Opens an inactive dataset and leaves it open. Names match by substring, and both marks must
// occur among the columns.
bool IsMasterDetail(data::DataSet& dataSet) {
  if (!dataSet.Active()) dataSet.Open();
  bool master = false, detail = false;
  for (const data::Field& f : dataSet.fields()) {
    master = master || Contains(f.name, kMasterKey);
    detail = detail || Contains(f.name, kDetailMark);
  }
  const bool answer = master && detail;
  log::Debug("Is Master Detail", answer ? "True" : "False");
  return answer;
}

}  // namespace vlqz::json
