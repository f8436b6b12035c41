// The route handlers (route_table.h lists which path runs which). Each is a
// plain function of the request's web module, the request and the response.
#ifndef VLQZ_API_ROUTES_H_
#define VLQZ_API_ROUTES_H_

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace vlqz::api {

class WebModule;
using http::Request;
using http::Response;

// The HTML page every unmatched request gets (default_page.cpp).
void DefaultPage(WebModule& module, const Request& request, Response& response);

// Diagnostics (diagnostic_routes.cpp): the connection test (200 or 401), the
// header echo into the log, and the fixed error answer.
void TestConnection(WebModule& module, const Request& request, Response& response);
void HeaderEcho(WebModule& module, const Request& request, Response& response);
void ErrorTest(WebModule& module, const Request& request, Response& response);

// Stored queries named by "qbe_id" (stored_query_routes.cpp).
void StoredQueryRows(WebModule& module, const Request& request, Response& response);
void StoredQueryMetadata(WebModule& module, const Request& request, Response& response);
void StoredQueryParameters(WebModule& module, const Request& request, Response& response);
void StoredQueryFields(WebModule& module, const Request& request, Response& response);
void PostData(WebModule& module, const Request& request, Response& response);
// The master row, then the detail rows, through two stored queries named by
// the API keys "master_id" and "detail_id".
void PostMasterDetail(WebModule& module, const Request& request, Response& response);
// The ids and names of the stored queries of one "query_type".
void StoredQueryCatalogue(WebModule& module, const Request& request, Response& response);

// The /api_v2/ resource of the request path (resource_route.cpp).
void Resource(WebModule& module, const Request& request, Response& response);

}  // namespace vlqz::api

#endif  // VLQZ_API_ROUTES_H_
