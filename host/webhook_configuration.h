// The web hook listeners' configuration, read from the settings file in
// host/ and handed down (webhooks/listener/listener_options.h):
//
//   [Server<n>] TCPIPAddress=  TCPIPPort=16000  PreferedServer=  PreferedAlias=
//   [Database]  Engine=  ServiceLoginPassword=  EmbeddedFolder=
//   [WebHooks]  ConnectTimeout=10  Timeout=30  (seconds)  VerifyPeer=1
//               CAFile=   (PEM bundle to check https receivers against)
//               TestURL=http://127.0.0.1:8085/hook   (the TEST switch's target)
//               TestCheckInterval=   test-only: the check interval in ms
//                                    (default 500)
//               SigningSecret=   scrambled "whsec_..." secret that signs
//                                every post (`vlqzctl webhook-secret new`)
//               IsolateFailures=1  a failed post holds back only its key's
//                                  later rows (0: the pass ends at it)
//               MaxRetryDelay=300  longest wait (s) before a failed URL is
//                                  tried again (from 1 s, doubling)
//               TestRetryDelay=    test-only: the first of those waits in ms
//                                  (default 1000)
//               GiveUpAfter=0      seconds a row may keep failing before it
//                                  is set aside as failed (0: never)
//               HistoryDays=14     days the delivery history keeps attempts
//                                  (0: forever)
//   [WebHookSecrets]  <exact URL>=<scrambled secret>  a URL's own secret
//                     (a URL holding "=" cannot be a key of this file)
#ifndef VLQZ_HOST_WEBHOOK_CONFIGURATION_H_
#define VLQZ_HOST_WEBHOOK_CONFIGURATION_H_

#include <memory>

#include "host/settings/settings.h"
#include "webhooks/delivery/post_options.h"
#include "webhooks/listener/listener.h"
#include "webhooks/listener/listener_options.h"

namespace vlqz::host {

inline constexpr char kWebHooksSection[] = "WebHooks";
inline constexpr char kWebHookSecretsSection[] = "WebHookSecrets";

// The signing secrets (never null; empty when none is set). Throws
// vlqz::Error naming the setting when a secret is not a scrambled
// "whsec_..." one.
std::shared_ptr<const webhooks::SigningSecrets> ReadSigningSecrets(const settings::Settings& settings);

// The options of section "WebHooks". A time-out below 1 s (zero, negative,
// not a number) falls back to its default.
webhooks::PostOptions ReadPostOptions(const settings::Settings& settings);

// Retries of failed posts: "IsolateFailures", "MaxRetryDelay" (below 1 s:
// the default), "GiveUpAfter" (below 0: never), "TestRetryDelay" (below
// 1 ms: the default).
webhooks::RetryOptions ReadRetryOptions(const settings::Settings& settings);

// Where the delivery history of listener `server_number` is: the file
// kHistoryFileName in the data folder (embedded engine), or the alias's
// database (PostgreSQL); kept "HistoryDays".
webhooks::HistoryOptions ReadHistoryOptions(const settings::Settings& settings, int server_number);

webhooks::ListenerOptions ReadListenerOptions(const settings::Settings& settings, int server_number);

// Creates the trigger-log listener of a section, reading the settings file
// of the data folder when it is called.
webhooks::ListenerFactory MakeListenerFactory();

}  // namespace vlqz::host

#endif  // VLQZ_HOST_WEBHOOK_CONFIGURATION_H_
