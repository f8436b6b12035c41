/*
 * Builds the API options from the settings file: engine options, start key and login throttle are
 * read once, while the access rules are read again at each Current() call.
 */
#include "host/api_configuration.h"

#include "host/settings/engine_settings.h"

namespace vlqz::host {

api::AccessRules SettingsAccessRules::Current() {
  settings::Settings::RequestAccess access = settings_.ReadRequestAccess();
  api::AccessRules rules;
  rules.name_filter = std::move(access.name_filter);
  rules.allow_anonymous = access.allow_anonymous;
  return rules;
}

api::ApiOptions ReadApiOptions(const settings::Settings& settings) {
  api::ApiOptions options;
  options.engine = settings::ReadEngineOptions(settings);
  options.scrambler_start_key = settings.ScramblerStartKey();
  // The source holds a Settings object of its own, so it does not depend on the caller's
  // reference.
  options.access_rules = std::make_shared<SettingsAccessRules>(settings);
  api::LoginThrottleOptions throttle;
  throttle.max_failures = settings.file().ReadInteger(settings::kSecuritySection, "MaxFailedLogins", 10);
  options.login_throttle = std::make_shared<api::LoginThrottle>(throttle);
  return options;
}

}  // namespace vlqz::host
