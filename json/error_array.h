// The error array that reports a failed request:
//   [{"id": "<id>", "error_message": "<message>"}]
// with one blank after each colon and after the comma; the id is a JSON
// string of decimal digits and the message passes EscapeJSON(message, true).
#ifndef VLQZ_JSON_ERROR_ARRAY_H_
#define VLQZ_JSON_ERROR_ARRAY_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vlqz::json {

// Whole seconds from 1 January 1970 00:00 of the same clock as `DateTime`
// (a day count, see data/datetime.h), truncated toward zero, low 32 bits.
std::int32_t DateTimetoInteger(double DateTime);

// The error array with the id of the current local wall-clock time.
std::string ErrorArray(std::string_view message);
// The same with a given id.
std::string ErrorArray(std::int32_t id, std::string_view message);
// The variant reporting an empty catalogue (message "No Data").
std::string NoDataArray();

// "[{}]": no rows, no parameters or no columns.
inline constexpr std::string_view kEmptyResult = "[{}]";

}  // namespace vlqz::json

#endif  // VLQZ_JSON_ERROR_ARRAY_H_
