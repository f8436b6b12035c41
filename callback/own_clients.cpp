/*
 * Keeps one process-wide, mutex-guarded record of GUIDs, which move from an active group to a
 * bounded retired group and count as own in both.
 */
#include "callback/own_clients.h"

#include <deque>
#include <mutex>
#include <set>

namespace vlqz::callback {

namespace {

struct OwnClients {
  std::mutex mutex;
  std::multiset<std::string, std::less<>> active;
  std::deque<std::string> retired;
  std::multiset<std::string, std::less<>> retired_set;
};

OwnClients& State() {
  static OwnClients* state = new OwnClients;  // never destroyed: used from exit paths
  return *state;
}

}  // namespace

void AddOwnClient(const std::string& guid) {
  OwnClients& s = State();
  std::lock_guard lock(s.mutex);
  s.active.insert(guid);
}

void RetireOwnClient(const std::string& guid) {
  OwnClients& s = State();
  std::lock_guard lock(s.mutex);
  // Erasing by iterator removes one occurrence only, so a GUID added twice stays active until it
  // is retired twice.
  if (auto it = s.active.find(guid); it != s.active.end()) s.active.erase(it);
  s.retired.push_back(guid);
  s.retired_set.insert(guid);
  // The deque gives the age order and the set the fast lookup, so both must drop the same entry:
  // the 4097th retirement forgets the first.
  if (s.retired.size() > kRetiredClientsKept) {
    s.retired_set.erase(s.retired_set.find(s.retired.front()));
    s.retired.pop_front();
  }
}

bool IsOwnClient(std::string_view guid) {
  OwnClients& s = State();
  std::lock_guard lock(s.mutex);
  return s.active.find(guid) != s.active.end() || s.retired_set.find(guid) != s.retired_set.end();
}

}  // namespace vlqz::callback
