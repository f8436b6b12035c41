// What one web hook listener is built with. The host reads it from the
// settings file (host/webhook_configuration.h).
#ifndef VLQZ_WEBHOOKS_LISTENER_LISTENER_OPTIONS_H_
#define VLQZ_WEBHOOKS_LISTENER_LISTENER_OPTIONS_H_

#include <chrono>
#include <string>

#include "platform/db/engine.h"
#include "platform/db/open_engine.h"
#include "webhooks/delivery/post_options.h"
#include "webhooks/history/delivery_history.h"
#include "webhooks/listener/retry_schedule.h"

namespace vlqz::webhooks {

// The local sink (`vlqzctl webhook-sink`), where the demo's web hooks post.
inline constexpr char kDefaultTestUrl[] = "http://127.0.0.1:8085/hook";
inline constexpr int kCheckIntervalMs = 500;
inline constexpr int kReconnectIntervalMs = 1000;
inline constexpr int kLeaseIntervalMs = 1000;
// Quiet check ticks before a forced pass: the next one forces it.
inline constexpr int kForcedCheckAfter = 120;

struct ListenerOptions {
  std::string section;          // "Server<n>"
  std::string settings_folder;  // logged as "INI Path"
  // Where the listener connects: host address and port, the database
  // server's name and the alias.
  std::string tcpip_address;
  int tcpip_port = 0;
  std::string server_name;
  std::string alias;
  // Complete when address, server name and alias are all set; an incomplete
  // listener stays idle.
  bool complete = false;
  db::EngineOptions engine;
  db::ConnectParams connect;  // the service login to that server
  PostOptions post;
  std::string test_url = kDefaultTestUrl;
  std::chrono::milliseconds check_interval{kCheckIntervalMs};
  std::chrono::milliseconds reconnect_interval{kReconnectIntervalMs};
  // How failed posts are retried (retry_schedule.h), and the clock that
  // times them (empty: the steady clock).
  RetryOptions retry;
  RetrySchedule::NowFn clock;
  // Where the attempts are recorded (kNone: nowhere) and for how long.
  HistoryOptions history;
  // How often old attempts are removed (also once at start).
  std::chrono::milliseconds prune_interval{std::chrono::hours(1)};
  // How often a listener standing by asks for the delivery lease.
  std::chrono::milliseconds lease_interval{kLeaseIntervalMs};
};

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_LISTENER_LISTENER_OPTIONS_H_
