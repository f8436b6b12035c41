#include "api/connection.h"

#include "base/comma_text.h"
#include "base/error.h"
#include "base/guid.h"
#include "base/number_text.h"
#include "base/text.h"

namespace vlqz::api {

ConnectionHeaders ReadConnectionHeaders(const http::Request& request) {
  ConnectionHeaders h;
  h.alias = request.GetFieldByName("alias");
  h.username = request.GetFieldByName("username");
  h.password = request.GetFieldByName("password");
  h.target = request.GetFieldByName("target");
  h.port = static_cast<std::uint16_t>(ReadInt32(request.GetFieldByName("port")));
  h.ipaddress = request.GetFieldByName("ipaddress");
  h.apikey = request.GetFieldByName("apikey");
  h.client_address = request.RemoteAddr();
  return h;
}

LoginKind LoginKindOf(std::string_view target) {
  if (EqualsIgnoreCase(target, "server")) return LoginKind::kServer;
  if (EqualsIgnoreCase(target, "alias")) return LoginKind::kAlias;
  if (EqualsIgnoreCase(target, "apikey")) return LoginKind::kApiKey;
  return LoginKind::kService;
}

bool NameFilterAllows(std::string_view filter, std::string_view user_name) {
  if (filter.empty()) return true;
  for (const auto& item : SplitCommaText(filter))
    if (EqualsIgnoreCase(item, user_name)) return true;
  return false;
}

std::string StringToGUID(std::string_view text) {
  // Only the braced form is a GUID text here, as for the engine's GUID values.
  if (!IsBracedGuid(text)) throw vlqz::Error("'" + std::string(text) + "' is not a valid GUID value");
  return *NormalizeGuid(text);
}

std::string GUIDSwitchWords(std::string_view guid) {
  std::string g = StringToGUID(guid);
  // {XXXXXXXX-D2D2-D3D3-...}: D2 at 10..13, D3 at 15..18.
  return g.substr(0, 10) + g.substr(15, 4) + "-" + g.substr(10, 4) + g.substr(19);
}

std::string MaskRequestSecrets(const http::Request& request, std::string text) {
  for (const char* name : {"password", "apikey"}) {
    std::string secret = request.GetFieldByName(name);
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace vlqz::api
