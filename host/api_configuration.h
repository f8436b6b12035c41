// The API's configuration, read from the settings file in host/ and handed
// down (api/api_options.h):
//
//   [Database]    Engine=  ServiceLoginPassword=  EmbeddedFolder=
//   [Security]    ScramblerStartKey=471
//                 MaxFailedLogins=10   (per client address and per user in
//                                       5 minutes; 0: no limit)
//   [Integration] NameFilter=  AllowAnonymous=0     (read at every request)
#ifndef VLQZ_HOST_API_CONFIGURATION_H_
#define VLQZ_HOST_API_CONFIGURATION_H_

#include "api/access_rules.h"
#include "api/api_options.h"
#include "host/settings/settings.h"

namespace vlqz::host {

// The access rules of a settings file. Every Current() reads the two keys
// through the settings file's change-checked cache (ini_file.h): one stat()
// each while the file is unchanged, a fresh read after any edit.
class SettingsAccessRules : public api::AccessRulesSource {
 public:
  explicit SettingsAccessRules(settings::Settings settings) : settings_(std::move(settings)) {}
  api::AccessRules Current() override;

 private:
  const settings::Settings settings_;
};

// The engine options and scrambler start key as the file holds them now, and
// access rules that follow later edits of the file.
api::ApiOptions ReadApiOptions(const settings::Settings& settings);

}  // namespace vlqz::host

#endif  // VLQZ_HOST_API_CONFIGURATION_H_
