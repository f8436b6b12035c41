// The embedded engine's message relay client (see platform/db/relay.h).
//
// The relay lives in the engine's system file "_system.db" in the aliases
// folder, in the tables "relay_clients" and "relay_messages", so every
// process that uses the same folder (the service, the desktop application,
// `vlqzctl relay`) reaches the same clients. Within a process one thread per
// folder polls for new messages every 20 ms and delivers them to that
// process's active clients; a broadcast therefore reaches every client well
// within 200 ms. Active clients keep a heartbeat every second; a client whose
// process ended without deactivating it drops out of the registered clients
// after 10 s. Messages are deleted a minute after they were sent.
//
// Activate() and Deactivate() do not write the file: the process's clients
// are registered in memory and that thread writes their rows on its next
// poll, so other processes list a client (or stop listing it) within 20 ms.
// RegisteredClients() and Broadcast() write the pending rows first, so a
// process always lists its own clients exactly and a sender is listed before
// its message can be received. A client deactivated before its row was
// written leaves no trace in the file.
#ifndef VLQZ_PLATFORM_DB_EMBEDDED_RELAY_CLIENT_H_
#define VLQZ_PLATFORM_DB_EMBEDDED_RELAY_CLIENT_H_

#include <filesystem>
#include <memory>

#include "platform/db/relay.h"

namespace vlqz::db::embedded {

// A new, inactive relay client on the aliases folder `folder` (created when
// missing). Throws RelayError when the system file cannot be opened.
std::unique_ptr<RelayClient> OpenRelayClient(const std::filesystem::path& folder);

}  // namespace vlqz::db::embedded

#endif  // VLQZ_PLATFORM_DB_EMBEDDED_RELAY_CLIENT_H_
