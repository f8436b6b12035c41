// The simple filter expressions a dataset understands: one comparison of a
// field with a literal, "<field> = <integer>" or "<field> = '<text>'". A field
// name may be written plainly (letters, digits, "_" and "!") or in double
// quotes or square brackets. Anything else is rejected.
#ifndef VLQZ_DATA_FILTER_H_
#define VLQZ_DATA_FILTER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vlqz::data {

struct FilterExpr {
  std::string field;
  bool is_text = false;
  std::int64_t number = 0;  // when !is_text
  std::string text;         // when is_text
};

// Throws vlqz::Error("Invalid filter expression: <expr>").
FilterExpr ParseFilter(std::string_view expression);

}  // namespace vlqz::data

#endif  // VLQZ_DATA_FILTER_H_
