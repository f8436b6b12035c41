/*
 * Builds the route list and picks the handler for a request by a linear search. The constructor
 * puts the fixed routes first and then adds the template routes, so position decides both
 * precedence and the fallback; after that the table is only read.
 */
#include "api/route_table.h"

#include "api/routes.h"
#include "base/error.h"
#include "base/text.h"

namespace vlqz::api {

namespace {

using M = http::Method;

// DefaultHandler must stay first, since Match falls back to the front entry.
std::vector<Route> FixedRoutes() {
  return {
      {"DefaultHandler", M::kAny, "/", &DefaultPage},
      {"TestConnection", M::kGet, "/api_v1/TestConnection", &TestConnection},
      {"GetOutputQBEs", M::kGet, "/api_v1/GetOutputQBEs", &StoredQueryCatalogue},
      {"GetQBEresults", M::kGet, "/api_v1/GetQBEresults", &StoredQueryRows},
      {"GetMetaData", M::kGet, "/api_v1/GetMetaData", &StoredQueryMetadata},
      {"GetParameters", M::kGet, "/api_v1/GetParameters", &StoredQueryParameters},
      {"HeaderTest", M::kGet, "/api_v1/GetHeaders", &HeaderEcho},
      {"GetSearchResults", M::kGet, "/api_v1/GetSearchResults", &StoredQueryRows},
      {"PostData", M::kPost, "/api_v1/PostData", &PostData},
      {"PostMasterDetail", M::kPost, "/api_v1/PostMasterDetail", &PostMasterDetail},
      {"GetFieldData", M::kGet, "/api_v1/GetFieldData", &StoredQueryFields},
      {"ErrorTest", M::kAny, "/api_v1/422", &ErrorTest},
  };
}

}  // namespace

RouteTable::RouteTable(ShippedTemplates templates) : templates_(std::move(templates)), routes_(FixedRoutes()) {
  for (const auto& t : templates_.Get.items()) AddTemplateRoute(t.name);
  for (const auto& t : templates_.Put.items())
    if (!templates_.Get.Contains(t.name)) AddTemplateRoute(t.name);
  // One /api_v2/ route serves every method, so a name found in Get or Put must be skipped; adding
  // it again would throw.
  for (const auto& t : templates_.Post.items())
    if (!templates_.Get.Contains(t.name) && !templates_.Put.Contains(t.name)) AddTemplateRoute(t.name);
}

void RouteTable::AddTemplateRoute(const std::string& name) {
  for (const auto& route : routes_)
    if (EqualsIgnoreCase(route.name, name)) throw Error("Duplicate action name");
  routes_.push_back({name, M::kAny, "/api_v2/" + Lower(name), &Resource});
}

const Route& RouteTable::Match(http::Method method, std::string_view path) const {
  for (const auto& route : routes_) {
    // A wrong method passes over a matching path: GET /api_v1/PostData ends at the default page.
    if (route.method != M::kAny && route.method != method) continue;
    if (EqualsIgnoreCase(route.path, path)) return route;
  }
  return routes_.front();  // "DefaultHandler"
}

const RouteTable& ShippedRoutes() {
  // Built on the first call; a duplicate name throws from there, and the next call tries again.
  static const RouteTable kShipped(Shipped());
  return kShipped;
}

}  // namespace vlqz::api
