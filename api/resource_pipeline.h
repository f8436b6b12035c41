// The resource pipeline of the /api_v2/ routes: the twin of the stored-query
// pipeline for one SQL template, or for the stored query a "qbe_id" request
// value names. It filters the statement ("Filter") for every method; for GET
// it also counts the filtered rows and cuts out a page ("PageNo",
// "PageSize"). A successful data answer carries the "Record_count",
// "Record_size" and "Remote_duration" headers; a failure carries them as -1
// beside "Error_Message".
//
// Failures while opening the session leave for the server's 500 answer.
#ifndef VLQZ_API_RESOURCE_PIPELINE_H_
#define VLQZ_API_RESOURCE_PIPELINE_H_

#include <string>

#include "api/query_mode.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace vlqz::api {

class WebModule;

// `template_sql`: the route's template text for the request's method (may
// be empty: then only a "qbe_id" request value gives the statement).
void RunResourceQuery(WebModule& module, const http::Request& request, QueryMode mode, http::Response& response,
                      const std::string& template_sql);

// The four headers of a failed resource answer, also sent by the error test.
void SetFailureHeaders(http::Response& response, const std::string& error_message);

}  // namespace vlqz::api

#endif  // VLQZ_API_RESOURCE_PIPELINE_H_
