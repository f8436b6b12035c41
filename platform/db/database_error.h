// The error every database engine raises: a message and an integer code.
// Callers test the code, never the text, to tell a lost connection (which
// they recover from by reconnecting) from any other failure.
#ifndef VLQZ_PLATFORM_DB_DATABASE_ERROR_H_
#define VLQZ_PLATFORM_DB_DATABASE_ERROR_H_

#include <string>

#include "base/error.h"

namespace vlqz::db {

// The connection to the database is gone: the server (or, for the embedded
// engine, the database file) cannot be reached any more.
inline constexpr int kLostConnection = 11276;
inline constexpr char kLostConnectionMessage[] = "Lost communication with network server.";

// Any other failure the engine reports (SQL errors, refused logins, ...).
inline constexpr int kGeneralError = 1;
// A login the engine refused.
inline constexpr int kLoginRefused = 2;

class DatabaseError : public vlqz::Error {
 public:
  DatabaseError(int code, const std::string& message) : vlqz::Error(message), code_(code) {}

  int code() const { return code_; }

 private:
  int code_;
};

// DatabaseError(kLostConnection, kLostConnectionMessage).
inline DatabaseError LostConnectionError() { return DatabaseError(kLostConnection, kLostConnectionMessage); }

}  // namespace vlqz::db

#endif  // VLQZ_PLATFORM_DB_DATABASE_ERROR_H_
