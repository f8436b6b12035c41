// vlqzctl openapi: writes the OpenAPI 3.1 description of the service's
// routes, with the server address of a data folder's settings, so that
// integrators can generate clients or browse the routes.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "api/openapi.h"
#include "api/route_table.h"
#include "host/settings/data_folder.h"
#include "host/settings/settings.h"
#include "tools/vlqzctl/command.h"

namespace {

// The URL clients use: the listening address (loopback when the service
// listens on every address) and the port of the folder's settings.
std::string ServerUrl(const std::vector<std::string>& args) {
  const std::string dir = vlqzctl::Option(args, "--data-dir");
  const auto folder = dir.empty() ? vlqz::settings::DataFolder() : vlqz::settings::DataFolderAt(dir);
  const auto settings = vlqz::settings::Settings::InFolder(folder);
  std::string host = settings.file().ReadString(vlqz::settings::kIntegrationSection, "BindAddress", "");
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "https://" + host + ":" + std::to_string(settings.Port());
}

// The compact document indented for people to read.
std::string Indented(const std::string& compact) {
  rapidjson::Document document;
  document.Parse(compact.c_str(), compact.size());
  if (document.HasParseError()) throw std::logic_error("the OpenAPI document is not valid JSON");
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

int OpenApi(const std::vector<std::string>& args) {
  vlqz::api::OpenApiOptions options;
  options.server_url = ServerUrl(args);
  options.version = VLQZ_VERSION;
  const std::string text = Indented(vlqz::api::OpenApiDocument(vlqz::api::ShippedRoutes(), options));
  const std::string output = vlqzctl::Option(args, "--output");
  if (output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + output);
  return 0;
}

}  // namespace

VLQZCTL_COMMAND("openapi", "write the OpenAPI 3.1 description of the service's routes",
                "usage: vlqzctl openapi [--data-dir DIR] [--output FILE]\n\n"
                "Writes an OpenAPI 3.1 document (JSON) of every route: the api_v1 routes\n"
                "with their connection headers and answers, and one path per api_v2\n"
                "resource with its methods, the Filter/PageNo/PageSize fields, the\n"
                "template's parameters and the count headers. The server URL is taken from\n"
                "the settings in DIR (else $VLQZ_DATA_DIR, else the default data folder).\n"
                "Without --output the document goes to standard output.\n\n"
                "Settings: Integration/Port (default 10055), Integration/BindAddress.\n"
                "Environment: VLQZ_DATA_DIR (the data folder when --data-dir is not given).",
                OpenApi);
