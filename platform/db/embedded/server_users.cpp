#include "platform/db/embedded/server_users.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <unordered_map>

#include "base/error.h"
#include "platform/db/database_error.h"
#include "platform/db/embedded/connection.h"
#include "platform/process/cpu_count.h"

namespace vlqz::db::embedded {
namespace {

constexpr int kBusyMs = 10000;

// A kept connection when there is one (every API request logs in): the table
// is made sure of when the connection is new.
std::shared_ptr<Connection> OpenSystemFile(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  bool fresh = false;
  auto c = AcquireConnection(folder / kSystemFileName, kBusyMs, true, &fresh);
  if (fresh) {
    c->Exec(
        "CREATE TABLE IF NOT EXISTS server_users ("
        " name TEXT PRIMARY KEY COLLATE NOCASE,"
        " password_hash TEXT NOT NULL)");
  }
  return c;
}

void Init() {
  if (sodium_init() < 0) throw vlqz::Error("libsodium could not be initialised");
}

// Successful verifications: keyed hash of (folder, user, password) -> the
// stored hash they were checked against.
class VerifiedCache {
 public:
  using Key = std::array<unsigned char, crypto_generichash_BYTES>;

  VerifiedCache() {
    Init();
    randombytes_buf(key_.data(), key_.size());
  }

  Key KeyOf(const std::filesystem::path& folder, std::string_view name, std::string_view password) const {
    crypto_generichash_state state;
    crypto_generichash_init(&state, key_.data(), key_.size(), crypto_generichash_BYTES);
    auto add = [&](std::string_view part) {
      // Length-prefixed so that no two triples hash the same input.
      std::uint64_t n = part.size();
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&n), sizeof n);
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    };
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    add(folder.string());
    add(lower);
    add(password);
    Key out;
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
  }

  bool Holds(const Key& key, const std::string& stored_hash) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    if (it->second != stored_hash) {
      entries_.erase(it);
      return false;
    }
    return true;
  }

  void Put(const Key& key, const std::string& stored_hash) {
    std::lock_guard lock(mutex_);
    entries_[key] = stored_hash;
  }

  void DropHash(const std::string& stored_hash) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.second == stored_hash; });
  }

 private:
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::size_t h;
      std::memcpy(&h, k.data(), sizeof h);
      return h;
    }
  };
  std::array<unsigned char, crypto_generichash_KEYBYTES> key_{};
  std::mutex mutex_;
  std::unordered_map<Key, std::string, KeyHash> entries_;
};

VerifiedCache& Cache() {
  static VerifiedCache cache;
  return cache;
}

std::optional<std::string> StoredHash(Connection& c, std::string_view name) {
  Statement s(c, "SELECT password_hash FROM server_users WHERE name = ?1");
  sqlite3_bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (!s.Step()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
}

// The argon2id check takes about 64 MiB and a core for a tenth of a second:
// at most one check per core runs at once, so a burst of failing logins can
// neither exhaust memory nor starve other requests of CPU. Waiters give up
// after the connect time-out.
class VerificationSlots {
 public:
  VerificationSlots() : slots_(process::UsableCores()) {}
  bool Acquire(std::chrono::milliseconds timeout) { return slots_.try_acquire_for(timeout); }
  void Release() { slots_.release(); }

 private:
  std::counting_semaphore<1024> slots_;
};

VerificationSlots& Slots() {
  static VerificationSlots slots;
  return slots;
}

// A hash of a random password with the users' parameters. An unknown user
// name is checked against it, so that the answer for an unknown name costs
// what the answer for a wrong password costs and tells nothing about which
// names exist.
const std::string& DummyHash() {
  static const std::string hash = [] {
    unsigned char random[32];
    randombytes_buf(random, sizeof random);
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, reinterpret_cast<const char*>(random), sizeof random, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      throw vlqz::Error("Out of memory while hashing the password");
    return std::string(out);
  }();
  return hash;
}

// Checks `password` against `hash` in a verification slot.
bool CheckPassword(const std::string& hash, std::string_view password, std::chrono::milliseconds timeout) {
  if (!Slots().Acquire(timeout))
    throw DatabaseError(kGeneralError, "The login check timed out: too many logins at once");
  const bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  Slots().Release();
  return ok;
}

}  // namespace

void AddServerUser(const std::filesystem::path& folder, std::string_view name, std::string_view password) {
  Init();
  if (name.empty()) throw vlqz::Error("A server user needs a name");
  if (password.empty()) throw vlqz::Error("A server user needs a password");
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw vlqz::Error("Out of memory while hashing the password");
  auto c = OpenSystemFile(folder);
  if (auto old = StoredHash(*c, name)) Cache().DropHash(*old);
  Statement s(*c,
              "INSERT INTO server_users (name, password_hash) VALUES (?1, ?2) "
              "ON CONFLICT(name) DO UPDATE SET password_hash = excluded.password_hash");
  sqlite3_bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s.get(), 2, hash, -1, SQLITE_TRANSIENT);
  s.Step();
}

bool RemoveServerUser(const std::filesystem::path& folder, std::string_view name) {
  auto c = OpenSystemFile(folder);
  if (auto old = StoredHash(*c, name)) Cache().DropHash(*old);
  Statement s(*c, "DELETE FROM server_users WHERE name = ?1");
  sqlite3_bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  s.Step();
  return sqlite3_changes(c->handle()) > 0;
}

std::vector<std::string> ListServerUsers(const std::filesystem::path& folder) {
  auto c = OpenSystemFile(folder);
  Statement s(*c, "SELECT name FROM server_users ORDER BY name COLLATE NOCASE");
  std::vector<std::string> out;
  while (s.Step()) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
  return out;
}

bool VerifyServerUser(const std::filesystem::path& folder, std::string_view name, std::string_view password,
                      std::chrono::milliseconds timeout) {
  Init();
  std::optional<std::string> stored;
  if (!name.empty()) {
    auto c = OpenSystemFile(folder);
    stored = StoredHash(*c, name);
  }
  if (!stored) {
    CheckPassword(DummyHash(), password, timeout);
    return false;
  }
  // A remembered success needs no slot: failing logins never slow it.
  const auto key = Cache().KeyOf(folder, name, password);
  if (Cache().Holds(key, *stored)) return true;
  if (!CheckPassword(*stored, password, timeout)) return false;
  Cache().Put(key, *stored);
  return true;
}

}  // namespace vlqz::db::embedded
