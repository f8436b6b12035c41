// Request values from a JSON body: one name=value line per member of its
// top-level object.
#ifndef VLQZ_API_SQL_REQUEST_JSON_H_
#define VLQZ_API_SQL_REQUEST_JSON_H_

#include <string>
#include <string_view>

#include "api/sql/param_binding.h"

namespace vlqz::api {

// Appends one line per member of the JSON object in `json`, in document
// order, skipping a member named "details" (any case): the name, and the
// member's JSON text with StripQuotes applied. The JSON text is that of a
// compact writer: a string keeps its escapes (\" \\ \/ \b \t \n \f \r, \u00XX
// for other control characters) and only loses its enclosing quotes; numbers,
// true, false and null as written; nested objects and arrays as compact JSON.
// Characters outside ASCII are kept as they are (UTF-8).
// A text that does not parse adds nothing. A JSON value other than an object
// throws vlqz::Error("Invalid class typecast").
void GetParamValuefromJSON(std::string_view json, RequestValues& values);

// `text` without its first and last character when both are '"'.
std::string StripQuotes(std::string_view text);

}  // namespace vlqz::api

#endif  // VLQZ_API_SQL_REQUEST_JSON_H_
