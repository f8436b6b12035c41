/*
 * Builds the server-side objects one at a time: look the object up in the system catalogs, create
 * it when no row comes back, then add a line to the caller's InstallReport. Each of the three
 * installers calls EnsureSchema before its own objects, so they can run separately and in any
 * order. A failing statement throws out of the installer and leaves the report with what was done
 * up to then; per-table triggers are the exception, where a failure becomes a skipped entry and
 * the loop goes on.
 */
#include "platform/db/postgres/pg_install.h"

#include "platform/db/postgres/postgres_engine.h"
#include "platform/db/sql/pg_dialect.h"

namespace vlqz::db::postgres {
namespace {

bool Exists(PgConnection& c, const std::string& sql, const std::vector<PgValue>& values = {}) {
  Result r = c.Run(sql, values);
  return PQntuples(r.get()) > 0;
}

// A non-null text parameter with type 0, so the server infers its type from the comparison it
// stands in.
PgValue Text(std::string text) { return PgValue{false, std::move(text), 0, false}; }

void EnsureSchema(PgConnection& c, InstallReport& report) {
  // The grant below comes only with creation: a schema already there keeps the privileges it has.
  if (Exists(c, "SELECT 1 FROM pg_namespace WHERE nspname = 'vlqz'")) return;
  c.Exec("CREATE SCHEMA vlqz");
  c.Exec("GRANT USAGE ON SCHEMA vlqz TO PUBLIC");
  report.done.push_back("schema vlqz");
}

// PostgreSQL ignores the return value of an AFTER trigger, hence NULL. Notifications go out at
// commit and equal ones within a transaction are merged, so ten updates of table "orders" in one
// transaction send "orders" once.
constexpr char kNotifyFunction[] =
    "CREATE FUNCTION vlqz.notify_change() RETURNS trigger LANGUAGE plpgsql AS $$\n"
    "BEGIN\n"
    "  PERFORM pg_notify('vlqz_changes', TG_TABLE_NAME);\n"
    "  RETURN NULL;\n"
    "END $$";

constexpr char kWatchFunction[] =
    "CREATE FUNCTION vlqz.watch_new_tables() RETURNS event_trigger LANGUAGE plpgsql AS $$\n"
    "DECLARE r record;\n"
    "BEGIN\n"
    "  FOR r IN SELECT * FROM pg_event_trigger_ddl_commands()\n"
    "           WHERE command_tag = 'CREATE TABLE' AND object_type = 'table' AND schema_name <> 'vlqz' LOOP\n"
    "    EXECUTE format('CREATE TRIGGER vlqz_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %s'\n"
    "                   ' FOR EACH STATEMENT EXECUTE FUNCTION vlqz.notify_change()', r.object_identity);\n"
    "  END LOOP;\n"
    "END $$";

}  // namespace

bool IsSuperuser(PgConnection& c) {
  return Exists(c, "SELECT 1 FROM pg_roles WHERE rolname = current_user AND rolsuper");
}

void InstallChangeNotification(PgConnection& c, InstallReport& report) {
  EnsureSchema(c, report);
  // Looked up by name alone, so a changed kNotifyFunction does not reach databases that already
  // have the function. It must exist before the triggers below, which refer to it.
  if (!Exists(c,
              "SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace"
              " WHERE n.nspname = 'vlqz' AND p.proname = 'notify_change'")) {
    c.Exec(kNotifyFunction);
    report.done.push_back("function vlqz.notify_change()");
  }
  // Lists only ordinary and partitioned tables that still lack the trigger, so a later run picks
  // up just the new ones.
  Result tables = c.Run(
      "SELECT c.relname FROM pg_class c WHERE c.relnamespace = current_schema()::regnamespace"
      " AND c.relkind IN ('r', 'p') AND NOT EXISTS (SELECT 1 FROM pg_trigger t"
      " WHERE t.tgrelid = c.oid AND t.tgname = 'vlqz_changed') ORDER BY c.relname");
  for (int row = 0; row < PQntuples(tables.get()); ++row) {
    const std::string name = PQgetvalue(tables.get(), row, 0);
    // Caught per table: if the login may alter a and c but not b, a and c get their triggers and b
    // is reported.
    try {
      c.Exec("CREATE TRIGGER vlqz_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON " + sql::QuotePgName(name) +
             " FOR EACH STATEMENT EXECUTE FUNCTION vlqz.notify_change()");
      report.done.push_back("change trigger on " + name);
    } catch (const DatabaseError& e) {
      report.skipped.push_back("change trigger on " + name + " (needs the table's owner or a superuser): " + e.what());
    }
  }
  // Checked before the superuser test, so an ordinary login gets no skipped entry once the event
  // trigger is there.
  if (Exists(c, "SELECT 1 FROM pg_event_trigger WHERE evtname = 'vlqz_watch_new_tables'")) return;
  if (!IsSuperuser(c)) {
    report.skipped.push_back(
        "event trigger vlqz_watch_new_tables (needs a superuser): tables created later need "
        "`vlqzctl pg-install --schema-only` again");
    return;
  }
  // Has its own check because the function can exist without the event trigger, when an earlier
  // run stopped between the two; CREATE FUNCTION would then fail.
  if (!Exists(c,
              "SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace"
              " WHERE n.nspname = 'vlqz' AND p.proname = 'watch_new_tables'")) {
    c.Exec(kWatchFunction);
  }
  // Fires for new tables in the whole database, not just the current schema. The CREATE TRIGGER
  // statements it runs have another tag and do not fire it again.
  c.Exec(
      "CREATE EVENT TRIGGER vlqz_watch_new_tables ON ddl_command_end WHEN TAG IN ('CREATE TABLE')"
      " EXECUTE FUNCTION vlqz.watch_new_tables()");
  report.done.push_back("event trigger vlqz_watch_new_tables");
}

namespace {

// Whether the relay's and the history's schema "vlqz" holds table `name`.
bool VlqzTableExists(PgConnection& c, const char* name) {
  return Exists(c,
                "SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
                " WHERE n.nspname = 'vlqz' AND c.relname = $1",
                {Text(name)});
}

}  // namespace

void InstallRelayObjects(PgConnection& c, InstallReport& report) {
  EnsureSchema(c, report);
  if (!VlqzTableExists(c, "relay_clients")) {
    c.Exec(
        "CREATE TABLE vlqz.relay_clients (seq bigserial PRIMARY KEY, guid text NOT NULL UNIQUE,"
        " description text NOT NULL DEFAULT '', pid integer NOT NULL)");
    c.Exec("GRANT SELECT, INSERT, UPDATE, DELETE ON vlqz.relay_clients TO PUBLIC");
    // An insert draws seq from this sequence with the inserting login's rights. The name is table,
    // column and "seq" joined: relay_clients_seq_seq.
    c.Exec("GRANT USAGE ON SEQUENCE vlqz.relay_clients_seq_seq TO PUBLIC");
    report.done.push_back("table vlqz.relay_clients");
  }
  if (!VlqzTableExists(c, "relay_payloads")) {
    // Holds messages too long for a notification: row 42 is announced as "@42" and the listener
    // reads the payload by id. Senders delete rows by their stored time, hence the DELETE grant.
    c.Exec(
        "CREATE TABLE vlqz.relay_payloads (id bigserial PRIMARY KEY, payload text NOT NULL,"
        " stored timestamptz NOT NULL DEFAULT now())");
    c.Exec("GRANT SELECT, INSERT, DELETE ON vlqz.relay_payloads TO PUBLIC");
    c.Exec("GRANT USAGE ON SEQUENCE vlqz.relay_payloads_id_seq TO PUBLIC");
    report.done.push_back("table vlqz.relay_payloads");
  }
}

void InstallWebHookHistory(PgConnection& c, InstallReport& report) {
  EnsureSchema(c, report);
  if (!VlqzTableExists(c, "webhook_history")) {
    c.Exec(
        "CREATE TABLE vlqz.webhook_history (id bigserial PRIMARY KEY, source text NOT NULL, row_id bigint NOT NULL,"
        " api_key text NOT NULL, url text NOT NULL, attempt integer NOT NULL, at_ms bigint NOT NULL,"
        " duration_ms bigint NOT NULL, status integer NOT NULL, answer text NOT NULL)");
    // With source and row_id leading, the index also serves lookups that leave out the url; at_ms
    // needs its own index below.
    c.Exec("CREATE INDEX webhook_history_row ON vlqz.webhook_history (source, row_id, url)");
    c.Exec("CREATE INDEX webhook_history_at ON vlqz.webhook_history (at_ms)");
    c.Exec("GRANT SELECT, INSERT, DELETE ON vlqz.webhook_history TO PUBLIC");
    c.Exec("GRANT USAGE ON SEQUENCE vlqz.webhook_history_id_seq TO PUBLIC");
    report.done.push_back("table vlqz.webhook_history");
  }
  if (!VlqzTableExists(c, "webhook_rows")) {
    // state is part of the key, so one source, row and url can have a row for each state, but no
    // two with the same state.
    c.Exec(
        "CREATE TABLE vlqz.webhook_rows (source text NOT NULL, row_id bigint NOT NULL, url text NOT NULL,"
        " state text NOT NULL, api_key text NOT NULL, since_ms bigint NOT NULL, last_error text NOT NULL,"
        " PRIMARY KEY (source, row_id, url, state))");
    c.Exec("GRANT SELECT, INSERT, UPDATE, DELETE ON vlqz.webhook_rows TO PUBLIC");
    report.done.push_back("table vlqz.webhook_rows");
  }
}

}  // namespace vlqz::db::postgres
