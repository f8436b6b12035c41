// What the API is configured with. The host reads it from the settings once
// at start (host/api_configuration.h) and hands it to every request.
#ifndef VLQZ_API_API_OPTIONS_H_
#define VLQZ_API_API_OPTIONS_H_

#include <cstdint>
#include <memory>

#include "api/access_rules.h"
#include "api/login_throttle.h"
#include "base/scrambler.h"
#include "platform/db/open_engine.h"

namespace vlqz::api {

struct ApiOptions {
  // The engine every request's database session is opened on.
  db::EngineOptions engine;
  // Start key of the password scrambler; "Users" passwords are compared in
  // scrambled form.
  std::uint16_t scrambler_start_key = kDefaultScramblerStartKey;
  // Read once per request. Null: no name filter and no anonymous access.
  std::shared_ptr<AccessRulesSource> access_rules;
  // Shared by every request of the process. Null: no throttle.
  std::shared_ptr<LoginThrottle> login_throttle;
};

}  // namespace vlqz::api

#endif  // VLQZ_API_API_OPTIONS_H_
