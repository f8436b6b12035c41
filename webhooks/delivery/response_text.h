// The text of a response body, read in the response's character set: bodies
// declared "charset=iso-8859-1" (or latin1, us-ascii) are turned into UTF-8;
// every other body, declared UTF-8 or undeclared, is taken as UTF-8 as it is.
#ifndef VLQZ_WEBHOOKS_DELIVERY_RESPONSE_TEXT_H_
#define VLQZ_WEBHOOKS_DELIVERY_RESPONSE_TEXT_H_

#include <string>
#include <string_view>

namespace vlqz::webhooks {

// `content_type`: the value of the response's Content-Type header, or empty.
std::string ResponseText(std::string_view body, std::string_view content_type);

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_DELIVERY_RESPONSE_TEXT_H_
