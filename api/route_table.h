// The route table: the fixed routes of the API, then one "/api_v2/" route per
// SQL template name. A route matches a request when its method is kAny or
// the request's, and its path equals the request path ignoring case; the
// first match wins, and a request no route matches gets the default page.
//
// Fixed routes, in order (name, method, path):
//   DefaultHandler    any   /                          the default page
//   TestConnection    GET   /api_v1/TestConnection     connection test
//   GetOutputQBEs     GET   /api_v1/GetOutputQBEs      stored-query catalogue
//   GetQBEresults     GET   /api_v1/GetQBEresults      stored query: rows
//   GetMetaData       GET   /api_v1/GetMetaData        stored query: metadata
//   GetParameters     GET   /api_v1/GetParameters      stored query: parameters
//   HeaderTest        GET   /api_v1/GetHeaders         header echo to the log
//   GetSearchResults  GET   /api_v1/GetSearchResults   stored query: rows
//   PostData          POST  /api_v1/PostData           stored query: rows
//   PostMasterDetail  POST  /api_v1/PostMasterDetail   master/detail post
//   GetFieldData      GET   /api_v1/GetFieldData       stored query: fields
//   ErrorTest         any   /api_v1/422                the fixed error answer
// Template routes: "/api_v2/" + the name in lower case, method any, for each
// Get template, then each Put and each Post template whose name is new.
#ifndef VLQZ_API_ROUTE_TABLE_H_
#define VLQZ_API_ROUTE_TABLE_H_

#include <string>
#include <string_view>
#include <vector>

#include "api/templates.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace vlqz::api {

class WebModule;

using RouteHandler = void (*)(WebModule& module, const http::Request& request, http::Response& response);

struct Route {
  std::string name;
  http::Method method;  // kAny matches every method
  std::string path;
  RouteHandler handler;
};

class RouteTable {
 public:
  // Throws vlqz::Error("Duplicate action name") when a template name equals
  // the name of an earlier route, ignoring case.
  explicit RouteTable(ShippedTemplates templates);

  const std::vector<Route>& routes() const { return routes_; }
  const ShippedTemplates& templates() const { return templates_; }

  // The matching route, or the default route.
  const Route& Match(http::Method method, std::string_view path) const;

 private:
  void AddTemplateRoute(const std::string& name);

  ShippedTemplates templates_;
  std::vector<Route> routes_;
};

// The table of the shipped templates, built once.
const RouteTable& ShippedRoutes();

}  // namespace vlqz::api

#endif  // VLQZ_API_ROUTE_TABLE_H_
