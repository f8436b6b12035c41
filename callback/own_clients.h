// The relay client GUIDs this process has used for its messengers: the
// active ones and the most recently retired ones. A messenger's own-message
// test asks here too, because a request's messenger is usually gone (and so
// missing from the relay's list of registered clients) by the time a
// listener receives what it broadcast.
#ifndef VLQZ_CALLBACK_OWN_CLIENTS_H_
#define VLQZ_CALLBACK_OWN_CLIENTS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vlqz::callback {

// How many retired GUIDs are remembered.
inline constexpr std::size_t kRetiredClientsKept = 4096;

void AddOwnClient(const std::string& guid);
// The GUID stays known until kRetiredClientsKept later retirements.
void RetireOwnClient(const std::string& guid);
bool IsOwnClient(std::string_view guid);

}  // namespace vlqz::callback

#endif  // VLQZ_CALLBACK_OWN_CLIENTS_H_
