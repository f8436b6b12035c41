/*
 * Opens a libpq connection, runs SQL on it and turns failures into DatabaseError. Run passes
 * values as parameters and Exec sends plain SQL; both first settle a pool reset still under way
 * and leave bad results to Fail, which tells a lost connection from a failed statement. While
 * unverified_ is set, the first statement gets one Reconnect and a second try. Execute moves
 * repeated statements from seen_ to prepared_, two lists that describe the current server process
 * and are emptied with it. Between users the order is Reusable, SendReset, FinishReset.
 */
#include "platform/db/postgres/pg_connection.h"

#include <algorithm>

#include "platform/db/database_error.h"

namespace vlqz::db::postgres {
namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The server's reason without libpq's prefixes and trailing line break.
std::string Reason(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // libpq reports each address it tried: "connection to server at ... failed: <reason>".
  const std::string_view marker = "failed: ";
  // The last marker counts, so with several addresses tried the reason for the final one is kept.
  if (auto at = text.rfind(marker); at != std::string::npos) text = text.substr(at + marker.size());
  for (std::string_view prefix : {"FATAL:  ", "ERROR:  "}) {
    if (text.rfind(prefix, 0) == 0) text = text.substr(prefix.size());
  }
  // libpq puts a hint on a line of its own ("...refused\n\tIs the server
  // running..."); the reason ends up in one-line messages and logs.
  std::string line;
  // Runs of blanks shrink to one space and leading ones vanish: "refused\n\tIs the server" becomes
  // "refused Is the server".
  for (char c : text) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line.push_back(blank ? ' ' : c);
  }
  return line;
}

// A failed connect yields a message but no result to read an SQLSTATE from, so the text decides.
// The role test needs both parts: "does not exist" alone would also match an unknown database,
// which is a general error.
bool IsRefusedLogin(std::string_view reason) {
  return Contains(reason, "password authentication failed") || Contains(reason, "no password supplied") ||
         (Contains(reason, "role \"") && Contains(reason, "does not exist")) ||
         Contains(reason, "is not permitted to log in") || Contains(reason, "authentication failed") ||
         Contains(reason, "pg_hba.conf rejects");
}

// SQLSTATE classes of a connection that went away: connection exceptions
// (08) and an administrator's or the server's shutdown (57P01 to 57P03).
bool IsLostState(std::string_view state) {
  // The class test is a prefix match: 08006 counts as lost, while 57014 does not and stays a
  // PgError.
  return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

}  // namespace

std::string DescribeServer(const ConnectionTarget& target) {
  std::string host = target.host.empty() ? "localhost" : target.host;
  return host + ":" + (target.port ? std::to_string(target.port) : std::string("5432"));
}

std::string Describe(const ConnectionTarget& target) { return DescribeServer(target) + "/" + target.dbname; }

// Milliseconds round up to libpq's seconds: 2500 gives 3, and 500 gives 1, raised to 2. Zero also
// ends at 2, so connecting cannot wait without limit.
PgConnection::PgConnection(const ConnectionTarget& target) : target_(target) {
  const std::string port = target.port ? std::to_string(target.port) : std::string();
  // libpq's time-out is in whole seconds, and 1 counts as 2.
  const std::string timeout = std::to_string(std::max(2, (target.timeout_ms + 999) / 1000));
  // Keepalive probes after the heartbeat's idle time; unacknowledged data
  // waits at most the lost-connection time-out.
  const std::string idle = std::to_string(target.heartbeat_ms > 0 ? std::max(1, target.heartbeat_ms / 1000) : 10);
  const std::string user_timeout = std::to_string(std::max(0, target.lost_connection_timeout_ms));
  // Values come back in the text forms the engine reads.
  std::string options = "-c DateStyle=ISO,YMD -c lc_monetary=C -c extra_float_digits=3 -c client_min_messages=warning";
  // As startup options these become the session's defaults: RESET ALL between users returns to
  // them, and PQreset sends them again.
  if (!target.flush_each_commit) options += " -c synchronous_commit=off";
  // The table holds bare pointers into the strings above and into the target, which must live
  // until PQconnectdbParams returns.
  const std::pair<const char*, const char*> params[] = {
      {"host", target.host.c_str()},
      {"port", port.c_str()},
      {"dbname", target.dbname.c_str()},
      {"user", target.user.c_str()},
      {"password", target.password.c_str()},
      {"application_name", target.application_name.c_str()},
      {"sslmode", target.ssl_mode.empty() ? "prefer" : target.ssl_mode.c_str()},
      {"connect_timeout", timeout.c_str()},
      {"options", options.c_str()},
      {"client_encoding", "UTF8"},
      {"keepalives", "1"},
      {"keepalives_idle", idle.c_str()},
      {"keepalives_interval", "5"},
      {"keepalives_count", "3"},
      {"tcp_user_timeout", user_timeout.c_str()},
  };
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : params) {
    keys.push_back(key);
    values.push_back(value);
  }
  // libpq finds the end of both arrays by the null key.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 0 keeps libpq from expanding dbname as a connection string, so a name containing "="
  // stays a name.
  conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn_ == nullptr) throw DatabaseError(kGeneralError, "Out of memory connecting to " + Describe(target));
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish. The destructor does
    // not run when a constructor throws, so the handle must be released here.
    const std::string reason = Reason(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    if (IsRefusedLogin(reason)) {
      throw DatabaseError(kLoginRefused,
                          "Login refused for user \"" + target.user + "\" on " + Describe(target) + ": " + reason);
    }
    throw DatabaseError(kGeneralError, "Cannot connect to " + Describe(target) + ": " + reason);
  }
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
  if (conn_) PQfinish(conn_);
}

// PQstatus knows only what libpq has noticed so far. A server that dropped an idle connection
// shows up at the next exchange, which is why Run and Exec have a retry.
bool PgConnection::Lost() const { return conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD; }

void PgConnection::Fail(const PGresult* r) const {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  // The SQLSTATE is checked as well because a shutdown notice can arrive while PQstatus still
  // reads OK. Loss is tested before the message, so callers see it as such even when the server
  // gave a reason.
  if (Lost() || (state && IsLostState(state)) || (r == nullptr && PQstatus(conn_) != CONNECTION_OK)) {
    throw LostConnectionError();
  }
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  throw PgError(primary ? std::string(primary) : Reason(PQerrorMessage(conn_)), state ? state : "");
}

Result PgConnection::Run(const std::string& sql, const std::vector<PgValue>& values, Effect effect) {
  if (!unverified_) return Execute(sql, values, effect);
  // The first statement on a connection from the pool: a connection the
  // server dropped while it was idle is replaced, once.
  try {
    Result r = Execute(sql, values, effect);
    unverified_ = false;
    return r;
  } catch (const DatabaseError& e) {
    // Cleared on failure too, so there is no second retry. An SQL error proves the connection
    // alive and is passed on.
    unverified_ = false;
    if (e.code() != kLostConnection) throw;
  }
  Reconnect();
  return Execute(sql, values, effect);
}

void PgConnection::Reconnect() {
  reset_pending_ = false;  // the new server process starts clean
  PQreset(conn_);
  // Prepared names died with the old server process; keeping them would make Execute call
  // statements that no longer exist.
  prepared_.clear();
  seen_.clear();
  if (PQstatus(conn_) != CONNECTION_OK) throw LostConnectionError();
  // Run and Exec clear unverified_ before coming here, so this Exec cannot start another
  // reconnect.
  for (const std::string& channel : channels_) Exec("LISTEN " + channel);
}

void PgConnection::Listen(const std::string& channel) {
  if (std::find(channels_.begin(), channels_.end(), channel) != channels_.end()) return;
  Exec("LISTEN " + channel);
  // Recorded after success, so a refused LISTEN is not repeated by Reconnect.
  channels_.push_back(channel);
}

// An open or failed transaction, or a command still running, rules out reuse.
bool PgConnection::Reusable() const { return reusable_ && !Lost() && PQtransactionStatus(conn_) == PQTRANS_IDLE; }

namespace {

// Settings, temporary objects, sequence state (lastval), advisory locks and
// cursors of the previous user.
constexpr char kResetSql[] = "RESET ALL; DISCARD TEMP; DISCARD SEQUENCES; CLOSE ALL; SELECT pg_advisory_unlock_all()";

}  // namespace

bool PgConnection::SendReset() noexcept {
  if (Lost() || reset_pending_) return false;
  if (PQsendQuery(conn_, kResetSql) != 1) return false;
  reset_pending_ = true;
  return true;
}

bool PgConnection::FinishReset() noexcept {
  if (!reset_pending_) return true;
  reset_pending_ = false;
  bool ok = true;
  // One result per statement, then none.
  while (PGresult* r = PQgetResult(conn_)) {
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) ok = false;
    PQclear(r);
  }
  if (!ok || Lost() || PQconsumeInput(conn_) == 0) return false;
  while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
  // Reached only after a clean reset; on failure the marks stay.
  used_ = false;
  holds_lease_ = false;
  return true;
}

void PgConnection::ReadyForStatement() {
  // A failed reset counts as a lost connection even if the link still stands, since the previous
  // user's state may remain.
  if (reset_pending_ && !FinishReset()) throw LostConnectionError();
  if (Lost()) throw LostConnectionError();
}

Result PgConnection::Execute(const std::string& sql, const std::vector<PgValue>& values, Effect effect) {
  ReadyForStatement();
  // Set before running, because a statement that fails may still have been sent.
  if (effect == Effect::kMayChangeSession) used_ = true;
  const int n = static_cast<int>(values.size());
  std::vector<Oid> types(values.size());
  std::vector<const char*> texts(values.size());
  std::vector<int> lengths(values.size());
  std::vector<int> formats(values.size());
  // The parameter types are part of the key, as a prepared statement is fixed to them: types 23
  // and 0 append "23,0," after the separator.
  std::string key = sql;
  key.push_back('\0');
  for (int i = 0; i < n; ++i) {
    const PgValue& v = values[i];
    types[i] = v.type;
    // A null pointer is how libpq receives SQL NULL. The others point into values, which outlives
    // the call.
    texts[i] = v.null ? nullptr : v.text.data();
    lengths[i] = static_cast<int>(v.text.size());
    formats[i] = v.binary ? 1 : 0;
    key += std::to_string(v.type);
    key.push_back(',');
  }

  // A statement seen before on this connection runs prepared.
  std::string name;
  auto it = std::find_if(prepared_.begin(), prepared_.end(), [&](const Prepared& p) { return p.key == key; });
  if (it != prepared_.end()) {
    // The name is copied first, because after the rotation this position holds another entry.
    // Using B in A, B, C leaves A, C, B, so the front is the one to evict.
    name = it->name;
    std::rotate(it, it + 1, prepared_.end());
  } else if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) {
    // Second sighting: the key leaves seen_ and the statement is prepared, so one-off SQL never
    // costs an extra round trip.
    std::erase(seen_, key);
    name = "vlqz_" + std::to_string(++next_name_);
    Result prepared(PQprepare(conn_, name.c_str(), sql.c_str(), n, types.data()));
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) Fail(prepared.get());
    if (prepared_.size() >= kPreparedLimit) {
      Exec("DEALLOCATE " + prepared_.front().name);
      prepared_.erase(prepared_.begin());
    }
    prepared_.push_back({key, name});
  }
  if (name.empty()) {
    if (seen_.size() >= kPreparedLimit) seen_.erase(seen_.begin());
    seen_.push_back(std::move(key));
  }

  Result r(name.empty()
               ? PQexecParams(conn_, sql.c_str(), n, types.data(), texts.data(), lengths.data(), formats.data(), 0)
               : PQexecPrepared(conn_, name.c_str(), n, texts.data(), lengths.data(), formats.data(), 0));
  // A null result, as when memory runs out or sending fails, is treated as a fatal error.
  const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) Fail(r.get());
  return r;
}

void PgConnection::Exec(const std::string& sql) {
  if (!unverified_) return ExecOnce(sql);
  // As in Run: a pooled connection that died while idle (LISTEN is often
  // the first statement it gets) is replaced, once.
  try {
    ExecOnce(sql);
    unverified_ = false;
    return;
  } catch (const DatabaseError& e) {
    unverified_ = false;
    if (e.code() != kLostConnection) throw;
  }
  Reconnect();
  ExecOnce(sql);
}

void PgConnection::ExecOnce(const std::string& sql) {
  ReadyForStatement();
  // Plain SQL can change anything in the session, so unlike Execute there is no effect to choose.
  used_ = true;
  Result r(PQexec(conn_, sql.c_str()));
  const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) Fail(r.get());
}

void PgConnection::ConsumeInput() {
  // Finishing a pending reset first drops the previous user's notifications before new ones are
  // read.
  ReadyForStatement();
  if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) == CONNECTION_BAD) throw LostConnectionError();
}

}  // namespace vlqz::db::postgres
