// The parameter header of stored SQL: a block, normally inside the leading
// comment, that types the parameters when the SQL analyzer cannot:
//
//   /*
//   <Params>
//   Barcode=ftString
//   ID=ftInteger
//   </Params>
//   */
//
// Reading it is pure text work: the tags are found without regard to case
// anywhere in the text (the first "<params>" and the first "</params>" only),
// and the text between them is split into lines at CR LF, CR or LF, a final
// line break adding no empty line. If "<params>" is missing, or "</params>" is
// missing or comes first, there is no header.
#ifndef VLQZ_PLATFORM_DB_SQL_PARAMS_HEADER_H_
#define VLQZ_PLATFORM_DB_SQL_PARAMS_HEADER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlqz::sql {

// One line of the header: the text before its first "=" and the text after.
// A line without "=" has an empty name and type, and so matches no parameter.
struct HeaderLine {
  std::string name;
  std::string type;  // a field-type name such as "ftString", as written
};

// How blanks are cleaned from the header lines; the two query pipelines
// differ here.
enum class HeaderTrim {
  // Trim the line, then its name and its type separately ("ID = ftInteger"
  // gives "ID" and "ftInteger").
  kNameAndType,
  // Trim the line as a whole only ("ID = ftInteger" gives "ID " and
  // " ftInteger", so that line matches no parameter "ID").
  kWholeLine,
};

// The header's lines in order, empty lines included (as name "" and type "").
// Empty when `sql` has no header or the header holds no line. Trimming removes
// blanks and control characters (bytes up to 0x20).
std::vector<HeaderLine> ReadParamsHeader(std::string_view sql, HeaderTrim trim);

// The type of the first line whose name equals `name` ignoring ASCII case, or
// nothing when no line names it.
std::optional<std::string> HeaderTypeOf(const std::vector<HeaderLine>& lines, std::string_view name);

}  // namespace vlqz::sql

#endif  // VLQZ_PLATFORM_DB_SQL_PARAMS_HEADER_H_
