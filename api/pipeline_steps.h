// Steps the two query pipelines share (stored_query_pipeline.h,
// resource_pipeline.h): reading the request values, loading a stored query,
// typing and binding its parameters, writing the data answer and the failure
// answer, and telling the desktop application which record the rows touched.
#ifndef VLQZ_API_PIPELINE_STEPS_H_
#define VLQZ_API_PIPELINE_STEPS_H_

#include <memory>
#include <string>
#include <string_view>

#include "api/query_mode.h"
#include "api/request_session.h"
#include "api/sql/param_binding.h"
#include "data/dataset.h"
#include "platform/db/sql/params_header.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace vlqz::api {

class WebModule;

// The log category of the API's own entries.
inline constexpr char kLogCategory[] = "API";

// Opens the request's session as the query pipelines do: logs "Process
// Query" with the body, reads the connection headers, refuses a login that
// checks no user unless anonymous access is allowed ("Remote Access
// Denied"), and logs in. Failures reach the caller (the server answers them
// with status 500).
std::unique_ptr<RequestSession> OpenPipelineSession(WebModule& module, const http::Request& request);

// Runs `check` on the request body; when it throws vlqz::Error, writes the
// failure answer, records the failure and returns true (the request is
// refused before anything ran).
bool RefuseBody(const http::Request& request, http::Response& response, void (*check)(std::string_view body));

// Appends the name=value lines of `text` (CR LF or LF breaks, empty lines
// skipped; a line without "=" is a name with an empty value).
void AppendRequestLines(std::string_view text, RequestValues& values);

// The URL query fields as request values, each name and value
// percent-decoded once more than the HTTP layer did; logs "Params Decoded"
// with their "name=value" lines (secrets masked).
RequestValues QueryValues(const http::Request& request);

// Sets the query's SQL to the text of stored query `qbe_id` (a whole number;
// empty when there is none) and returns its callback GUID text (empty when
// there is none).
std::string LoadStoredQuery(db::Query& query, std::string_view qbe_id);

// Logs "Query param count", then types the query's parameters (binding them
// in the modes that bind values) from the analyzer's list, or from the
// parameter header of `header_sql` when the analyzer gives no valid list.
void TypeQueryParams(WebModule& module, RequestSession& session, const RequestValues& values, QueryMode mode,
                     std::string_view header_sql, sql::HeaderTrim trim);

// Writes the answer for the rows of a data run: "[{}]" when there are none,
// the master/detail form when the rows have that shape, else the row array.
// Returns true for the row array (the caller then adds what goes with it).
bool WriteRows(data::DataSet& rows, http::Response& response);

// The failure answer of a pipeline: the error array with `message`, status
// 422.
void WriteFailure(http::Response& response, std::string_view message);

// Throws vlqz::Error(kBadBodyText) when a body holds a NUL or a byte
// sequence that is no UTF-8: such a body is refused before anything runs.
inline constexpr char kBadBodyText[] = "The request body is not valid UTF-8 text";
void CheckBodyText(std::string_view body);

// Records the failure of a query route after its answer is written. A
// vlqz::Error is a failure the request caused (a value that is no number, an
// unknown stored query, a refused login, a database error): it is logged once
// as a warning under kLogCategory, the request's secrets masked, and no crash
// report is written. A lost database connection also passes the crash
// reporter's hooks, which make the web hook listeners reconnect. Anything
// else is unexpected and gets a report.
void RecordFailure(const http::Request& request, const std::exception& error);

// Broadcasts the callback message `callback_id` naming the "RecordID" of the
// current row, when the session has a messenger and the id is set and not
// the nil GUID.
void SendCallback(RequestSession& session, data::DataSet& rows, const std::string& callback_id);

}  // namespace vlqz::api

#endif  // VLQZ_API_PIPELINE_STEPS_H_
