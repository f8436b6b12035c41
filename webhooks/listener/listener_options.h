// What one web hook listener reads from the settings file when it is built.
//
//   [Server<n>]  TCPIPAddress=  TCPIPPort=16000  PreferedServer=  PreferedAlias=
//   [Database]   ServiceLoginPassword=   (the service login's password)
//   [WebHooks]   ConnectTimeout=10  Timeout=30  VerifyPeer=1  (delivery)
//                TestURL=http://127.0.0.1:8085/hook   (the TEST switch's target)
//                TestCheckInterval=   test-only: the check interval in ms
//                                     (default 500)
#ifndef VLQZ_WEBHOOKS_LISTENER_LISTENER_OPTIONS_H_
#define VLQZ_WEBHOOKS_LISTENER_LISTENER_OPTIONS_H_

#include <chrono>
#include <string>

#include "host/settings/settings.h"
#include "platform/db/engine.h"
#include "webhooks/delivery/post_options.h"

namespace vlqz::webhooks {

inline constexpr char kTestUrlKey[] = "TestURL";
// The local sink (`vlqzctl webhook-sink`), where the demo's web hooks post.
inline constexpr char kDefaultTestUrl[] = "http://127.0.0.1:8085/hook";
inline constexpr char kTestCheckIntervalKey[] = "TestCheckInterval";
inline constexpr int kCheckIntervalMs = 500;
inline constexpr int kReconnectIntervalMs = 1000;
// Quiet check ticks before a forced pass: the next one forces it.
inline constexpr int kForcedCheckAfter = 120;

struct ListenerOptions {
  std::string section;  // "Server<n>"
  settings::ServerSettings server;
  // Complete when address, server name and alias are all set.
  bool complete = false;
  db::ConnectParams connect;
  PostOptions post;
  std::string test_url;
  std::chrono::milliseconds check_interval{kCheckIntervalMs};
  std::chrono::milliseconds reconnect_interval{kReconnectIntervalMs};
};

ListenerOptions ReadListenerOptions(const settings::Settings& settings, int server_number);

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_LISTENER_LISTENER_OPTIONS_H_
