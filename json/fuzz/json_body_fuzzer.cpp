// Feeds arbitrary bytes to the readers of JSON request and message bodies:
// the master/detail body readers and the dataset decoders. Failures must be
// reported as this system's errors, never as crashes or sanitizer reports.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "data/dataset.h"
#include "json/dataset_converter.h"
#include "json/master_detail.h"
#include "json/reader.h"
#include "platform/log/log.h"

namespace {

using vlqz::data::DataSet;
using T = vlqz::data::TFieldType;

// A dataset with one field of each type the row form decodes, plus a few it
// rejects, so ToDataSet reaches every branch.
DataSet Target() {
  DataSet ds;
  for (auto [name, type] : std::initializer_list<std::pair<const char*, T>>{{"s", T::ftString},
                                                                            {"m", T::ftMemo},
                                                                            {"i", T::ftInteger},
                                                                            {"li", T::ftLargeint},
                                                                            {"b", T::ftBoolean},
                                                                            {"f", T::ftFloat},
                                                                            {"c", T::ftCurrency},
                                                                            {"d", T::ftDate},
                                                                            {"t", T::ftTime},
                                                                            {"dt", T::ftDateTime},
                                                                            {"bl", T::ftBlob},
                                                                            {"g", T::ftGuid},
                                                                            {"a", T::ftAutoInc}}) {
    ds.AddField(name, type, 20);
  }
  ds.AddField("o", T::ftDataSet).origin = "JSONObject";
  ds.AddField("r", T::ftDataSet).origin = "JSONArray";
  for (std::size_t c : {ds.FieldCount() - 2, ds.FieldCount() - 1}) ds.field(c).nested->AddField("s", T::ftString, 20);
  return ds;
}

void Decode(const rapidjson::Value* value) {
  using vlqz::json::DataSetJson;
  using vlqz::json::JsonRows;
  // Structure first, then rows into whatever it built.
  try {
    DataSet built;
    JsonRows(value).ToStructure(built);
    built.Open();
    JsonRows(value).ToDataSet(built);
    DataSetJson(built).AsJSONArray();
  } catch (const vlqz::Error&) {
  }
  try {
    DataSet ds = Target();
    ds.Open();
    JsonRows(value).ToDataSet(ds);
    DataSetJson(ds).AsJSONStructure();
    ds.field(ds.FieldCount() - 5).visible = false;  // the GUID column
    DataSetJson(ds).AsJSONArray();
  } catch (const vlqz::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlqz::log::Options quiet;
  quiet.to_stderr = false;
  quiet.live = false;
  vlqz::log::Configure(quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const int count = vlqz::json::GetJSONDetailCount(body);
    for (int row = 0; row < count && row < 8; ++row) vlqz::json::GetJSONDetailRow(body, row);
  } catch (const vlqz::Error&) {
  }
  const auto doc = vlqz::json::ParseJSON(body);
  if (doc == nullptr) return 0;
  Decode(doc.get());
  // Callback messages carry the two arrays as members of one object.
  if (doc->IsObject()) {
    Decode(vlqz::json::FirstMember(*doc, "structure"));
    Decode(vlqz::json::FirstMember(*doc, "dataset"));
  }
  return 0;
}
