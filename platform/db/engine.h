// The database engine interface: what the rest of the system asks of the
// database server, whichever engine serves it.
//
//   auto engine = db::OpenEngine(options);           // open_engine.h
//   auto session = engine->CreateSession();
//   session->Connect(params);                        // connects and logs in
//   auto database = session->OpenDatabase("Demo");   // alias, ignoring case
//   auto query = database->CreateQuery();
//   query->SetSQL("SELECT * FROM Item WHERE Itemref = :ID");
//   query->ParamByName("ID").SetAsInteger(123);
//   const data::DataSet& rows = query->Open();
//
// Every failure is a db::DatabaseError (database_error.h); code
// kLostConnection means the server or database went away: close everything
// and connect again. Objects of one session are used by one thread at a
// time; sessions are independent and may run on different threads at once.
// A database must outlive the queries and tables made from it only in the
// sense that those fail with kLostConnection once it is closed.
//
// Several processes may use one database at once (service instances behind
// a load balancer); Database::TryTakeLease lets one of them alone do a job
// such as delivering a listener's web hooks.
#ifndef VLQZ_PLATFORM_DB_ENGINE_H_
#define VLQZ_PLATFORM_DB_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/database_error.h"
#include "platform/db/query.h"
#include "platform/db/relay.h"
#include "platform/db/schema.h"
#include "platform/db/table.h"

namespace vlqz::db {

// The login every part of the service uses when no user logs in.
inline constexpr char kServiceLoginName[] = "Client_Authentication";

// The engines' names (Engine::Name, the "Database"/"Engine" setting).
inline constexpr char kEmbeddedEngineName[] = "embedded";
inline constexpr char kPostgresEngineName[] = "postgresql";

struct ConnectParams {
  std::string address;  // host address of the server
  std::uint16_t port = 0;
  std::string server_name;  // e.g. "FenwoldQZ@10.0.0.5"
  std::string user_name;
  std::string password;
  int timeout_ms = 10000;  // connect and each operation
  int heartbeat_ms = 0;    // 0: the engine's default
  int lost_connection_timeout_ms = 0;
  // When set, called on the session's thread just before the engine starts
  // a wait it knows to be long (a new connection to a server across the
  // network, its login included), at most once per session: a caller that
  // serves many requests on few threads can hand its thread's other work
  // elsewhere first. Statements on a kept connection do not call it.
  std::function<void()> before_long_wait;
};

class Database {
 public:
  virtual ~Database() = default;

  virtual const std::string& AliasName() const = 0;

  virtual std::unique_ptr<Query> CreateQuery() = 0;
  virtual std::unique_ptr<Table> CreateTable() = 0;

  // Names of the tables changed since the previous call (the first call
  // reports changes since the database was opened). An engine that cannot
  // tell which tables changed lists every table; empty means no change.
  // Changes made through this database's own connection need not appear.
  virtual std::vector<std::string> ChangedTables() = 0;

  // The alias's tables and their columns with field types. Changes made
  // through this process show at once; an engine may keep a read for a few
  // seconds against changes made by other processes (PostgreSQL: 5 s).
  virtual Schema ReadSchema() = 0;

  // Makes the statements of this database's queries and tables that follow
  // one unit of work: Commit() makes them permanent together, Rollback()
  // undoes them all, and so does closing the database before Commit().
  // Transactions do not nest: starting a second one throws DatabaseError.
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  // Does nothing when no transaction is open.
  virtual void Rollback() = 0;

  // Takes the lease `name` on this database, unless someone else holds it:
  // true while this database holds it (taken now or before), false while
  // another holder has it. Among every process that opens the same database
  // at most one holder has a given name at a time. The lease ends when this
  // database is closed or its connection ends, a crashed process's with it,
  // so another one may take it then.
  virtual bool TryTakeLease(std::string_view name) = 0;
};

class Session {
 public:
  virtual ~Session() = default;

  // Connects and logs in. Throws DatabaseError (kLoginRefused for wrong
  // credentials). Connecting again reconnects.
  virtual void Connect(const ConnectParams& params) = 0;
  virtual void Disconnect() = 0;
  virtual bool Active() const = 0;

  // The database aliases the server offers, sorted.
  virtual std::vector<std::string> AliasNames() = 0;
  // Opens an alias; throws DatabaseError naming it when there is none.
  virtual std::unique_ptr<Database> OpenDatabase(std::string_view alias) = 0;
  // A new (inactive) message relay client on this session's server.
  virtual std::unique_ptr<RelayClient> CreateRelayClient() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string_view Name() const = 0;
  virtual std::unique_ptr<Session> CreateSession() = 0;
};

}  // namespace vlqz::db

#endif  // VLQZ_PLATFORM_DB_ENGINE_H_
