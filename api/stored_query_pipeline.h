// The stored-query pipeline of the /api_v1/ routes: one database session per
// call, then one pass per request data set (one, or the master and one per
// element of the body's "details" for a master/detail post). Each pass finds the stored query
// (by the "qbe_id" request value, or by its API key for a master/detail
// post), types and binds its parameters and answers in the mode's JSON form.
//
// Failures while opening the session leave for the server's 500 answer; any
// later failure is answered with the error array and status 422.
#ifndef VLQZ_API_STORED_QUERY_PIPELINE_H_
#define VLQZ_API_STORED_QUERY_PIPELINE_H_

#include <string>
#include <string_view>

#include "api/query_mode.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace vlqz::api {

class WebModule;

// `query_key`: the nil GUID; the stored query's id comes from the request's
// "qbe_id" value. For the modes that take no rows from a master/detail body
// (kData, kMeta, kParams, kField).
void RunStoredQuery(WebModule& module, const http::Request& request, QueryMode mode, http::Response& response,
                    const std::string& query_key);

// A master/detail post: the master stored query (API key `master_key`) runs
// with the body's top-level values, then the detail stored query (API key
// `detail_key`) once per element of the body's "details" array, with that
// element's values and the master row's "MasterID". The body is checked
// first: a body that is no JSON object, or whose "details" is no array of
// objects, is answered as a failure before anything runs. The master and its
// details run in one transaction: a failing detail leaves nothing written.
void RunMasterDetailPost(WebModule& module, const http::Request& request, http::Response& response,
                         const std::string& master_key, const std::string& detail_key);

// Throws vlqz::Error unless `body` is a JSON object whose "details", when
// present, is an array of objects.
void CheckMasterDetailBody(std::string_view body);

}  // namespace vlqz::api

#endif  // VLQZ_API_STORED_QUERY_PIPELINE_H_
