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

namespace {

std::vector<std::string> RequestSecrets(const http::Request& request) {
  return {request.GetFieldByName("password"), request.GetFieldByName("apikey")};
}

std::string MaskAll(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace

std::string MaskRequestSecrets(const http::Request& request, std::string text) {
  return MaskAll(std::move(text), RequestSecrets(request));
}

std::string MaskedLogValue(const http::Request& request, std::string_view text) {
  return MaskSecretsForLog(text, RequestSecrets(request));
}

std::string MaskSecretsForLog(std::string_view text, const std::vector<std::string>& secrets, std::size_t max_bytes) {
  // The masked window agrees with the masked whole text except in its last
  // bytes: a secret cut by the window's end stays unmasked there (fewer bytes
  // than that secret), and the secrets masked after it may lengthen that
  // piece, each byte to "***" at most. Bytes before that tail are final.
  std::size_t unsure = 0;
  for (const std::string& secret : secrets) unsure += 3 * secret.size();
  std::size_t window = max_bytes + unsure;
  for (;;) {
    if (window >= text.size()) return MaskAll(std::string(text), secrets);
    std::string masked = MaskAll(std::string(text.substr(0, window)), secrets);
    if (masked.size() >= max_bytes + unsure) {
      // Cut as the log's Clip cuts, leaving room for the note.
      const std::string note = "\xE2\x80\xA6 (" + std::to_string(text.size()) + " bytes)";
      std::size_t keep = max_bytes > note.size() ? max_bytes - note.size() : 0;
      while (keep > 0 && (static_cast<unsigned char>(masked[keep]) & 0xC0) == 0x80) --keep;
      masked.resize(keep);
      return masked + note;
    }
    // Secrets longer than "***" shrank the window below what is needed.
    window *= 2;
  }
}

}  // namespace vlqz::api
