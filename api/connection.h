// The request's database connection: the connection headers, the login rules
// and the pieces of them that need no database.
//
// A request names its database server and credentials in headers ("ipaddress",
// "port", "alias", "target", "username", "password", "apikey"). The web
// module's ConnectDatabase opens the server session, logs in and opens the
// alias; DisconnectDatabase frees it all again (web_module.h).
#ifndef VLQZ_API_CONNECTION_H_
#define VLQZ_API_CONNECTION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"

namespace vlqz::api {

struct ConnectionHeaders {
  std::string ipaddress;
  std::uint16_t port = 0;
  std::string alias;
  std::string target;
  std::string username;
  std::string password;
  std::string apikey;
};

// Reads the connection headers (absent ones read as ""). "port" must be a
// decimal whole number; it is passed on as its low 16 bits. Throws
// vlqz::Error("'<text>' is not a valid integer value") otherwise.
ConnectionHeaders ReadConnectionHeaders(const http::Request& request);

// True for the login kinds that check a user: "server", "alias" and
// "apikey", in any letter case.
bool IsUserLoginTarget(std::string_view target);

// The items of a comma text: separated by commas or blanks; an item in
// double quotes may hold both (a doubled quote inside stands for one).
std::vector<std::string> SplitCommaText(std::string_view text);

// The gate of server logins: true when `filter` is empty or names
// `user_name` (ignoring case).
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

}  // namespace vlqz::api

#endif  // VLQZ_API_CONNECTION_H_
