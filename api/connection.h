// The request's connection headers and the login rules that need no database.
//
// A request names its database server and credentials in headers ("ipaddress",
// "port", "alias", "target", "username", "password", "apikey"); the request
// session (request_session.h) opens the database with them.
#ifndef VLQZ_API_CONNECTION_H_
#define VLQZ_API_CONNECTION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"
#include "platform/log/log.h"

namespace vlqz::api {

struct ConnectionHeaders {
  std::string ipaddress;
  std::uint16_t port = 0;
  std::string alias;
  std::string target;
  std::string username;
  std::string password;
  std::string apikey;
  std::string client_address;  // the peer of the request's connection
};

// Reads the connection headers (absent ones read as "") and the client's
// address. "port" must be a
// decimal whole number; it is passed on as its low 16 bits. Throws
// vlqz::Error("'<text>' is not a valid integer value") otherwise.
ConnectionHeaders ReadConnectionHeaders(const http::Request& request);

// How a request logs in, from its "target" header (any letter case):
//  - kServer ("server"): as the server user named in the headers;
//  - kAlias ("alias"): the application user is looked up in "Users" by name
//    and password, then the request logs in as that user's server login;
//  - kApiKey ("apikey"): the same by API key;
//  - kService (anything else): the service login, with no user check.
enum class LoginKind { kServer, kAlias, kApiKey, kService };
LoginKind LoginKindOf(std::string_view target);

// The gate of server logins: true when `filter` (comma text) is empty or
// names `user_name`, ignoring case.
bool NameFilterAllows(std::string_view filter, std::string_view user_name);

// The braced upper-case GUID with the second and third groups of `guid`
// exchanged. Throws vlqz::Error("'<text>' is not a valid GUID value") when
// `guid` is not a GUID.
std::string GUIDSwitchWords(std::string_view guid);

// The braced upper-case form of `text`, or vlqz::Error as above.
std::string StringToGUID(std::string_view text);

// `text` with every occurrence of the request's "password" and "apikey"
// values replaced by "***", for log entries that may quote them.
std::string MaskRequestSecrets(const http::Request& request, std::string text);

// What a log entry keeps of MaskRequestSecrets(request, text), for texts that
// may be a whole request body (megabytes): see MaskSecretsForLog.
std::string MaskedLogValue(const http::Request& request, std::string_view text);

// `text` with each of `secrets` in turn (empty ones skipped) replaced by
// "***" wherever it stands, cut to what a log value keeps. Only a window at
// the start of `text` is copied and masked, a few times `max_bytes` (more
// only when long secrets shrink it a lot), never the whole of a long text:
//  - when the window holds all of `text`, the masked text itself (the log's
//    Clip then cuts it exactly as it would the fully masked text);
//  - otherwise the masked start cut back to a whole UTF-8 character, then
//    "… (<length of text> bytes)", at most `max_bytes` in all, so the log
//    keeps it as it is. The window reaches far enough past the cut that a
//    secret there is masked in full: no part of one shows unmasked.
std::string MaskSecretsForLog(std::string_view text, const std::vector<std::string>& secrets,
                              std::size_t max_bytes = log::kMaxValueBytes);

}  // namespace vlqz::api

#endif  // VLQZ_API_CONNECTION_H_
