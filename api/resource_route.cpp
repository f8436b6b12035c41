// The /api_v2/ resource routes: the template of the path's name for the
// request's method, through the resource pipeline.
#include "api/resource_pipeline.h"
#include "api/routes.h"
#include "api/web_module.h"
#include "base/kept_texts.h"
#include "platform/log/log.h"

namespace vlqz::api {

void Resource(WebModule& module, const Request& request, Response& response) {
  log::Debug("Processing path", request.PathInfo());
  const std::string& path = request.PathInfo();
  const std::string name = path.size() > 8 ? path.substr(8) : std::string();  // after "/api_v2/"
  const ShippedTemplates& templates = module.routes().templates();
  std::string sql;
  switch (request.MethodType()) {
    case http::Method::kGet: sql = templates.Get.Text(name); break;
    case http::Method::kPut: sql = templates.Put.Text(name); break;
    case http::Method::kPost: sql = templates.Post.Text(name); break;
    default: break;
  }
  RunResourceQuery(module, request, QueryMode::kData, response, sql);
  log::Debug(kept::kResponseStatusLabel, response.StatusCode());
}

}  // namespace vlqz::api
