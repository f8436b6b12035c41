// The factory the service host registers to create web hook listeners
// (host/web_hook_listener.h): each listener reads its "Server<n>" section
// from the settings file in the data folder.
#ifndef VLQZ_WEBHOOKS_LISTENER_LISTENER_FACTORY_H_
#define VLQZ_WEBHOOKS_LISTENER_LISTENER_FACTORY_H_

#include "host/web_hook_listener.h"

namespace vlqz::webhooks {

host::WebHookListenerFactory MakeListenerFactory();

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_LISTENER_LISTENER_FACTORY_H_
