// A decoded callback message, as the messenger hands it to its owner.
//
// The text is a JSON object of name/value pairs; a dataset travels as the
// pairs "structure" (field-structure array) and "dataset" (row array). The
// text is read as UTF-8, so names and values keep their non-ASCII
// characters. Decoding never throws: text that is not JSON leaves no decoded
// object, and anything short of a complete dataset leaves DataSet() null and
// DataSetValid() false.
#ifndef VLQZ_CALLBACK_RECEIVED_DATA_H_
#define VLQZ_CALLBACK_RECEIVED_DATA_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "data/dataset.h"

namespace vlqz::callback {

class ReceivedData {
 public:
  explicit ReceivedData(std::string_view json_text);
  ReceivedData(const ReceivedData&) = delete;
  ReceivedData& operator=(const ReceivedData&) = delete;

  // The received dataset, or null when the text carried none (or a broken one).
  data::DataSet* DataSet() const { return FDataSet.get(); }
  bool DataSetValid() const { return FDataSetValid; }

  std::int32_t ID() const { return FID; }
  void SetID(std::int32_t id) { FID = id; }
  // The message id: a braced GUID.
  const std::string& MessageID() const { return FMessageID; }
  void SetMessageID(std::string id) { FMessageID = std::move(id); }
  // True when a relay client of this same process sent the message.
  bool MyMessage() const { return FMyMessage; }
  void SetMyMessage(bool mine) { FMyMessage = mine; }

  // Typed readers of the first pair named exactly `name`. The value's JSON
  // text loses one pair of surrounding quotes; escapes stay as they are.
  // An absent name reads as "" here; the other two throw vlqz::Error.
  std::string DataAsString(std::string_view name) const;
  // True for "true" in any letter case.
  bool DataAsBoolean(std::string_view name) const;
  // Throws vlqz::Error when the text is not a decimal integer.
  std::int32_t DataAsInteger(std::string_view name) const;

 private:
  // The value text of `name`, or nullopt-like false when absent.
  bool FindText(std::string_view name, std::string& text) const;

  std::unique_ptr<data::DataSet> FDataSet;
  bool FDataSetValid = false;
  std::int32_t FID = 0;
  std::string FMessageID;
  bool FMyMessage = false;
  std::unique_ptr<rapidjson::Document> FReceiveJSONObject;
};

}  // namespace vlqz::callback

#endif  // VLQZ_CALLBACK_RECEIVED_DATA_H_
