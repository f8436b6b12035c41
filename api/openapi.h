// An OpenAPI 3.1 description of the service's routes, written from the route
// table itself: the fixed api_v1 routes with their connection headers, query
// fields and answer forms, and one path per api_v2 resource with the methods
// that have a template, the template's named parameters as query fields,
// Filter/PageNo/PageSize on GET and the count headers of its answers.
//
// Nothing here runs SQL or opens a database: the document depends only on
// the route table and the options.
#ifndef VLQZ_API_OPENAPI_H_
#define VLQZ_API_OPENAPI_H_

#include <string>

#include "api/route_table.h"

namespace vlqz::api {

struct OpenApiOptions {
  // The base URL clients reach the service at, such as
  // "https://127.0.0.1:10055".
  std::string server_url = "https://127.0.0.1:10055";
  // The version of the service that the document describes.
  std::string version;
};

// The document as compact JSON text.
std::string OpenApiDocument(const RouteTable& routes, const OpenApiOptions& options);

}  // namespace vlqz::api

#endif  // VLQZ_API_OPENAPI_H_
