#include "json/error_array.h"

#include <cmath>

#include "data/datetime.h"
#include "json/escape.h"

namespace vlqz::json {

std::int32_t DateTimetoInteger(double DateTime) {
  const double seconds = std::trunc((DateTime - data::kUnixEpochDay) * 86400.0);
  // Day counts of real dates stay far inside this range; anything else
  // (NaN included) maps to 0 instead of an undefined conversion.
  if (!(std::fabs(seconds) < 9.0e18)) return 0;
  const auto whole = static_cast<std::int64_t>(seconds);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

std::string ErrorArray(std::int32_t id, std::string_view message) {
  std::string out = "[{\"id\": \"";
  out += std::to_string(id);
  out += "\", \"error_message\": \"";
  out += EscapeJSON(message, true);
  out += "\"}]";
  return out;
}

std::string ErrorArray(std::string_view message) { return ErrorArray(DateTimetoInteger(data::NowLocal()), message); }

std::string NoDataArray() { return ErrorArray("No Data"); }

}  // namespace vlqz::json
