// The fixed /api_v1/ action handlers. Each is a thin entry into a pipeline or
// a diagnostic answer.
#include "api/json/error_array.h"
#include "api/web_module.h"
#include "platform/log/log.h"

namespace vlqz::api {

void TVelomar_QZ_API_Handler::WebModule2TestConnectionAction(const Request&, Response& response, bool&) {
  NotImplemented(response);
}

void TVelomar_QZ_API_Handler::WebModule2GetOutputQBEsAction(const Request&, Response& response, bool&) {
  NotImplemented(response);
}

void TVelomar_QZ_API_Handler::WebModule2GetQBEresultsAction(const Request& request, Response& response, bool&) {
  ProcessQueryZapier(request, mtData, response, "");
}

void TVelomar_QZ_API_Handler::WebModule2GetMetaDataAction(const Request& request, Response& response, bool&) {
  ProcessQueryZapier(request, mtMeta, response, "");
}

void TVelomar_QZ_API_Handler::WebModule2GetParametersAction(const Request& request, Response& response, bool&) {
  ProcessQueryZapier(request, mtParams, response, "");
}

void TVelomar_QZ_API_Handler::Velomar_QZ_API_HandlerGetSearchResultsAction(const Request& request,
                                                                           Response& response, bool&) {
  ProcessQueryZapier(request, mtData, response, "");
}

void TVelomar_QZ_API_Handler::Velomar_QZ_API_HandlerPostDataAction(const Request& request, Response& response,
                                                                  bool&) {
  log::Send("Post Data", request.Content());
  ProcessQueryZapier(request, mtData, response, "");
}

void TVelomar_QZ_API_Handler::Velomar_QZ_API_HandlerPostMasterDetail(const Request&, Response& response, bool&) {
  NotImplemented(response);
}

void TVelomar_QZ_API_Handler::Velomar_QZ_API_HandlerGetFieldDataAction(const Request& request, Response& response,
                                                                      bool&) {
  ProcessQueryZapier(request, mtField, response, "");
}

void TVelomar_QZ_API_Handler::Velomar_QZ_API_HandlerErrorTestAction(const Request&, Response& response, bool&) {
  Doit(response);
}

// The fixed error answer, with the headers the api_v2 pipeline sends on failure.
void TVelomar_QZ_API_Handler::Doit(Response& response) {
  response.SetContent(json::ErrorArray("An error message"));
  response.SetStatusCode(422);
  response.SetCustomHeader("Error_Message", "Error Test");
  response.SetCustomHeader("Record_count", "-1");
  response.SetCustomHeader("Record_size", "-1");
  response.SetCustomHeader("Remote_duration", "-1");
}

void TVelomar_QZ_API_Handler::WebModule2HeaderTestAction(const Request& request, Response& response,
                                                         bool& handled) {
  response.SetContentType("text/plain");
  response.SetContent("");
  for (const auto& [name, value] : request.RawHeaders()) {
    // Secret headers never reach the log in the clear.
    log::Send("Header Info", name + "=" + log::MaskSecret(name, request.GetFieldByName(name)));
  }
  handled = true;
  log::Send("Header Test Request", request.Content());
  http::NameValueList fields;
  request.ExtractQueryFields(fields);
  log::Send("Header Test String List", fields.Text());
}

// The query pipelines come with the database layer.
void TVelomar_QZ_API_Handler::ProcessQueryZapier(const Request&, TMode, Response& response, const std::string&) {
  NotImplemented(response);
}

void TVelomar_QZ_API_Handler::ProcessQueryAPI(const Request&, TMode, Response& response, const std::string&,
                                              const std::string&) {
  NotImplemented(response);
}

}  // namespace vlqz::api
