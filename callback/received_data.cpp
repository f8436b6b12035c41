/*
 * Decodes a JSON message once in the constructor and then answers typed reads by name. The readers
 * share FindText, which works on the value's JSON text, so the number 7 and the string "7" read
 * alike.
 */
#include "callback/received_data.h"

#include <charconv>

#include "base/error.h"
#include "json/dataset_converter.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vlqz::callback {

ReceivedData::ReceivedData(std::string_view json_text) : FDataSet(std::make_unique<data::DataSet>()) {
  try {
    FReceiveJSONObject = json::ParseJSON(json_text);
    // Other JSON, such as an array, becomes an empty object, so later lookups find no names
    // instead of failing on the type.
    if (FReceiveJSONObject && !FReceiveJSONObject->IsObject()) FReceiveJSONObject->SetObject();
    if (FReceiveJSONObject) {
      const rapidjson::Value* structure = json::FirstMember(*FReceiveJSONObject, "structure");
      if (structure == nullptr) throw vlqz::Error("no structure");
      // The fields must exist before Open, and the dataset must be open before rows can be added.
      json::JsonRows(structure).ToStructure(*FDataSet);
      FDataSet->Open();
      const rapidjson::Value* rows = json::FirstMember(*FReceiveJSONObject, "dataset");
      if (rows == nullptr) throw vlqz::Error("no dataset");
      json::JsonRows(rows).ToDataSet(*FDataSet);
      FDataSetValid = true;
    } else {
      FDataSet.reset();
    }
  } catch (const std::exception&) {
    // Also drops a dataset that was only partly filled when a row failed.
    FDataSet.reset();
    FDataSetValid = false;
  }
}

bool ReceivedData::FindText(std::string_view name, std::string& text) const {
  if (!FReceiveJSONObject) return false;
  const rapidjson::Value* value = json::FirstMember(*FReceiveJSONObject, name);
  if (value == nullptr) return false;
  text = json::ToJSONText(*value);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return true;
}

std::string ReceivedData::DataAsString(std::string_view name) const {
  std::string text;
  FindText(name, text);
  return text;
}

bool ReceivedData::DataAsBoolean(std::string_view name) const {
  std::string text;
  if (!FindText(name, text)) throw vlqz::Error("Could not convert variant of type (Null) into type (Boolean)");
  if (text.size() != 4) return false;
  static constexpr char kTrue[] = "true";
  // Setting bit 0x20 lowers an ASCII letter: 'T' is 0x54 and becomes 0x74, 't'.
  for (std::size_t i = 0; i < 4; ++i)
    if ((text[i] | 0x20) != kTrue[i]) return false;
  return true;
}

std::int32_t ReceivedData::DataAsInteger(std::string_view name) const {
  std::string text;
  if (!FindText(name, text)) throw vlqz::Error("Could not convert variant of type (Null) into type (Integer)");
  std::int32_t value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars accepts a minus sign but no plus sign, so the plus is skipped here.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // Checking ptr rejects trailing characters such as "12a", and ec rejects values beyond 32 bits
  // such as 2147483648.
  if (text.empty() || ec != std::errc() || ptr != end) throw vlqz::Error("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace vlqz::callback
