// The catalogue of stored queries (GetOutputQBEs) and the master/detail post,
// which runs the query pipeline twice.
#include "api/json/dataset_converter.h"
#include "api/json/error_array.h"
#include "api/web_module.h"
#include "platform/crash/crash_reporter.h"
#include "platform/http/name_value_list.h"
#include "platform/log/log.h"

namespace vlqz::api {

namespace {

// Header values are one line: line breaks of a message become blanks.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

void TVelomar_QZ_API_Handler::WebModule2GetOutputQBEsAction(const Request& request, Response& response, bool&) {
  log::Send(MaskRequestSecrets(request, request.Content()), "");
  try {
    ConnectForQuery(ReadConnectionHeaders(request));
    try {
      std::string decoded = http::UrlDecode(request.QueryFields().Text());
      log::Send("Params Decoded", MaskRequestSecrets(request, decoded));
      // Only a decimal whole number reaches the statement.
      if (auto query_type = request.QueryFields().Find("query_type"))
        FnxQuery->SetSQL("select IDX as id, QBEName as description from QBE WHERE QueryType = " +
                         std::to_string(ReadInt32(http::UrlDecode(*query_type))) + ";");
      data::DataSet& rows = FnxQuery->Open();
      if (rows.Bof() && rows.Eof())
        response.SetContent(json::NoDataArray());
      else
        response.SetContent(json::IConverter::DataSet(rows).AsJSONArray().value_or(json::NoDataArray()));
    } catch (...) {
      DisconnectDatabase();
      throw;
    }
    DisconnectDatabase();
    log::Send(MaskRequestSecrets(request, response.Content()), "");
  } catch (const std::exception& e) {
    response.SetContent(json::ErrorArray(e.what()));
    response.SetStatusCode(422);
    // A blank is not allowed in a header name (clients reject the whole
    // answer), and a line break would end the header early.
    response.SetCustomHeader("Error-Message", OneLine(e.what()));
    crash::Report(e);
  }
}

void TVelomar_QZ_API_Handler::Velomar_QZ_API_HandlerPostMasterDetail(const Request& request, Response& response,
                                                                     bool&) {
  std::string master_id = http::UrlDecode(request.QueryFields().Value("master_id"));
  std::string detail_id = http::UrlDecode(request.QueryFields().Value("detail_id"));
  ProcessQueryZapier(request, mtPostMaster, response, master_id);
  // Only a failed master call (its error array, status 422) stops the post;
  // the text error_message inside the master's data does not.
  if (response.StatusCode() == 422) return;
  ProcessQueryZapier(request, mtPostDetail, response, detail_id);
}

}  // namespace vlqz::api
