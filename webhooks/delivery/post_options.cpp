/*
 * Builds the PostOptions of a listener from the web hook section of the settings; fields it does
 * not read keep their struct defaults.
 */
#include "webhooks/delivery/post_options.h"

namespace vlqz::webhooks {

namespace {

std::chrono::milliseconds Seconds(const settings::Settings& settings, const char* key, int fallback) {
  int value = settings.file().ReadInteger(kWebHooksSection, key, fallback);
  // libcurl takes a time-out of 0 as its own default or as no limit, so values below 1 become the
  // fallback.
  if (value < 1) value = fallback;
  return std::chrono::seconds(value);
}

}  // namespace

PostOptions ReadPostOptions(const settings::Settings& settings) {
  PostOptions options;
  options.connect_timeout = Seconds(settings, "ConnectTimeout", kDefaultConnectTimeoutSeconds);
  options.timeout = Seconds(settings, "Timeout", kDefaultTimeoutSeconds);
  options.verify_peer = settings.file().ReadInteger(kWebHooksSection, "VerifyPeer", 1) != 0;
  return options;
}

}  // namespace vlqz::webhooks
