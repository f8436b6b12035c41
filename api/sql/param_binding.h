// Typing and binding of a query's parameters: each parameter gets a field
// type from the parameter header or the analyzer's list, and, in the modes
// that read or write data, a value from the request.
//
// Request values are name=value lines in order (URL query fields, form or
// JSON body lines); lookups ignore ASCII case and the first line of a name
// wins.
#ifndef VLQZ_API_SQL_PARAM_BINDING_H_
#define VLQZ_API_SQL_PARAM_BINDING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/query_mode.h"
#include "api/sql/param_types.h"
#include "base/number_text.h"
#include "data/field_type.h"
#include "data/param.h"
#include "platform/db/sql/params_header.h"

namespace vlqz::api {

using RequestValues = std::vector<std::pair<std::string, std::string>>;

// The value of the first line named `name` (ignoring case), if any.
std::optional<std::string> FindRequestValue(const RequestValues& values, std::string_view name);

// The parameter header of `sql`, read only when the analyzer gave no list or
// an invalid one (otherwise empty). api_v1 passes its stored QBE text and
// HeaderTrim::kNameAndType; api_v2 the query's current text and kWholeLine.
std::vector<sql::HeaderLine> HeaderWhenNeeded(const ParameterList* list, std::string_view sql, sql::HeaderTrim trim);

// Types every parameter of `params` and, in QueryMode::kData, QueryMode::kPostMaster and
// QueryMode::kPostDetail, binds its value from `values`. With no parameters it does
// nothing. Otherwise:
//  - no list and no header lines: throws "Unable to Parse SQL for Parameters";
//  - with header lines, the type is the one named by the first header line of
//    the parameter's name (ignoring case); a name that is no field type, or
//    no line at all, gives ftUnknown;
//  - else the type of the last list entry whose name equals the parameter's
//    exactly (case-sensitive), ftUnknown for none.
// A conversion error propagates; parameters bound before it keep their values.
void TypeAndBindParams(data::Params& params, const ParameterList* list, const std::vector<sql::HeaderLine>& header,
                       const RequestValues& values, QueryMode mode);

// Binds one parameter of type `type` from `values`. A missing name logs
// "Parameter not found in data from remote" (value: the name) and leaves the
// parameter null. Otherwise the text is converted by type:
//   ftString, ftMemo, ftWideString, ftWideMemo: unchanged;
//   ftSmallint, ftInteger, ftLongWord, ftShortint, ftByte: ReadInt32;
//   ftBoolean: true when the lower-cased text contains "true";
//   ftFloat, ftCurrency, ftSingle: ReadLocaleFloat;
//   ftDate, ftTime, ftDateTime, ftTimeStamp: ReadIso8601Local, keeping the
//     whole days, the fraction of the day, or both;
//   anything else: no value; logs "Unknown Param Type" followed by the name,
//     with the type's number as the value.
void BindParam(data::Param& param, data::TFieldType type, const RequestValues& values);

// A floating-point number written with `decimal_separator` (blanks around it
// allowed; no thousands separators). Throws
// vlqz::Error("'<text>' is not a valid floating point value").
double ReadLocaleFloat(std::string_view text, char decimal_separator);
// The same with the process locale's decimal separator.
double ReadLocaleFloat(std::string_view text);

// "YYYY-MM-DD", optionally followed by "T" and "hh:mm", "hh:mm:ss" or
// "hh:mm:ss.fff..." with an optional "Z" or offset (+hh:mm, +hhmm, +hh). A
// text without designator or offset is UTC. Returns the local date-time (day
// count, data/datetime.h) of that instant in the process's time zone, TZ
// respected. Throws vlqz::Error("'<text>' is not a valid ISO 8601 date").
double ReadIso8601Local(std::string_view text);

}  // namespace vlqz::api

#endif  // VLQZ_API_SQL_PARAM_BINDING_H_
