// Reading JSON text. Bodies are UTF-8: text that is not valid UTF-8 is not
// JSON. Objects keep their member order and repeated names; lookups find the
// first member of a name. Nesting depth does not use the call stack.
#ifndef VLQZ_JSON_READER_H_
#define VLQZ_JSON_READER_H_

#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace vlqz::json {

// The parsed document, or null when `text` is not one JSON value.
std::unique_ptr<rapidjson::Document> ParseJSON(std::string_view text);

// The first member named exactly `name` (case-sensitive), or null.
const rapidjson::Value* FirstMember(const rapidjson::Value& object, std::string_view name);

// The text of a scalar value: a string's content, a number's digits (the
// given decimal separator for fractions), "true"/"false"; "" for null,
// objects and arrays.
std::string ValueText(const rapidjson::Value& value, std::string_view decimal_separator = ".");

}  // namespace vlqz::json

#endif  // VLQZ_JSON_READER_H_
