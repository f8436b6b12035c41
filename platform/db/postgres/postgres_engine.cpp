#include "platform/db/postgres/postgres_engine.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "platform/db/postgres/pg_connection.h"
#include "platform/db/postgres/pg_pool.h"
#include "platform/db/postgres/pg_relay.h"
#include "platform/db/postgres/pg_values.h"
#include "platform/db/sql/pg_dialect.h"
#include "platform/db/sql/statements.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::db::postgres {
namespace {

using data::TFieldType;

// The tables of the current schema and their columns: which take a
// generated key (identity or serial: ftAutoInc) and the sequence a column's
// key comes from (that of a generated key, or the one its default draws
// from), keyed by table OID for result columns.
constexpr char kCatalogueSql[] =
    "SELECT c.oid, c.relname, a.attnum, a.attname, a.atttypid, a.atttypmod,"
    " a.attidentity <> '' OR EXISTS (SELECT 1 FROM pg_depend d JOIN pg_class s ON s.oid = d.objid"
    "   AND s.relkind = 'S' WHERE d.refobjid = c.oid AND d.refobjsubid = a.attnum AND d.deptype IN ('a', 'i')),"
    " coalesce(pg_get_serial_sequence(c.oid::regclass::text, a.attname),"
    "   substring(pg_get_expr(ad.adbin, ad.adrelid) FROM '^nextval\\(''(.*)''::regclass\\)$'))"
    " FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped"
    " LEFT JOIN pg_attrdef ad ON ad.adrelid = c.oid AND ad.adnum = a.attnum"
    " WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'p', 'v', 'm', 'f')"
    " ORDER BY c.relname COLLATE \"C\", a.attnum";

}  // namespace

struct ColumnMeta {
  std::string name;
  PgFieldType type;
  bool generated = false;
  std::string sequence;  // where an insert without the column takes it from
};

struct TableMeta {
  unsigned int oid = 0;
  std::string name;
  std::unordered_map<int, ColumnMeta> columns;  // by attnum
  std::vector<int> order;                       // attnums in declared order
};

// One statement of a script as it runs on this catalogue.
struct TranslatedStatement {
  sql::PgStatement statement;
  bool returns_rows = false;
  bool leaves_session_state = false;
};
using TranslatedScript = std::vector<TranslatedStatement>;

TranslatedScript TranslateScript(std::string_view script, const sql::PgCatalogue& names);

struct CatalogueCache {
  std::vector<TableMeta> tables;
  std::unordered_map<unsigned int, std::size_t> by_oid;
  sql::PgCatalogue names;
  Schema schema;  // the same tables as ReadSchema() gives them

  // Scripts translated against this catalogue, by their text: each request
  // runs the same few statements, and translating them (tokens, catalogue
  // look-ups) was a large part of a small request's own work. A translation
  // depends only on the text and the catalogue, which a new read replaces.
  std::shared_ptr<const TranslatedScript> Translate(const std::string& script) const {
    {
      std::lock_guard lock(translations_mu);
      if (auto it = translations.find(script); it != translations.end()) return it->second;
    }
    auto fresh = std::make_shared<const TranslatedScript>(TranslateScript(script, names));
    std::lock_guard lock(translations_mu);
    if (translations.size() >= kTranslationsKept) translations.clear();
    translations.emplace(script, fresh);
    return fresh;
  }

  static constexpr std::size_t kTranslationsKept = 256;
  mutable std::mutex translations_mu;
  mutable std::unordered_map<std::string, std::shared_ptr<const TranslatedScript>> translations;
};

namespace {

// How long a catalogue read serves every later session of this process on
// the same server, database and user (each request opens its own session,
// and the read is the costliest statement of a small request). Changes made
// through this process drop it at once; a name another process has just
// created is found by reading the catalogue again when a statement fails on
// it.
constexpr std::chrono::seconds kCatalogueReuse{5};

// Reads from the server that every session of this process may reuse for
// kCatalogueReuse, under a key naming what they were read for. Past
// kMaxEntries keys the map starts afresh.
template <typename Value>
class ReusedReads {
 public:
  std::optional<Value> Find(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || std::chrono::steady_clock::now() - it->second.read >= kCatalogueReuse)
      return std::nullopt;
    return it->second.value;
  }
  void Keep(const std::string& key, Value value) {
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[key] = {std::move(value), std::chrono::steady_clock::now()};
  }
  void Forget(const std::string& key) {
    std::lock_guard lock(mu_);
    entries_.erase(key);
  }

 private:
  static constexpr std::size_t kMaxEntries = 1024;
  struct Entry {
    Value value;
    std::chrono::steady_clock::time_point read;
  };

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// Catalogue reads by server, database and user (the catalogue is read in the
// user's current schema).
ReusedReads<std::shared_ptr<const CatalogueCache>>& SharedCatalogues() {
  static auto* reads = new ReusedReads<std::shared_ptr<const CatalogueCache>>;  // used until exit
  return *reads;
}
std::string CatalogueKey(const ConnectionTarget& t) {
  return t.host + '\n' + std::to_string(t.port) + '\n' + t.dbname + '\n' + t.user;
}

// What a database's connection and its queries and tables share.
struct DbState {
  std::shared_ptr<PgConnection> conn;  // null once the database is closed
  std::shared_ptr<const CatalogueCache> cat;
  int lock_timeout_ms = -1;

  PgConnection& Conn() {
    if (!conn || conn->Lost()) throw LostConnectionError();
    return *conn;
  }

  void ReadCatalogue() {
    Result r = Conn().Run(kCatalogueSql, {}, PgConnection::Effect::kNone);
    auto fresh = std::make_shared<CatalogueCache>();
    auto& tables = fresh->tables;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      const auto oid = static_cast<unsigned int>(std::strtoul(PQgetvalue(r.get(), row, 0), nullptr, 10));
      if (tables.empty() || tables.back().oid != oid) {
        tables.push_back(TableMeta{oid, PQgetvalue(r.get(), row, 1), {}, {}});
        fresh->names.tables.push_back({tables.back().name, {}});
      }
      const int attnum = std::atoi(PQgetvalue(r.get(), row, 2));
      ColumnMeta column;
      column.name = PQgetvalue(r.get(), row, 3);
      column.generated = PQgetvalue(r.get(), row, 6)[0] == 't';
      column.sequence = PQgetvalue(r.get(), row, 7);
      column.type = MapPgType(static_cast<unsigned int>(std::strtoul(PQgetvalue(r.get(), row, 4), nullptr, 10)),
                              std::atoi(PQgetvalue(r.get(), row, 5)), column.generated);
      fresh->names.tables.back().columns.push_back(column.name);
      tables.back().columns.emplace(attnum, std::move(column));
      tables.back().order.push_back(attnum);
    }
    for (std::size_t i = 0; i < tables.size(); ++i) fresh->by_oid.emplace(tables[i].oid, i);
    std::vector<TableInfo> schema;
    for (const TableMeta& t : tables) {
      TableInfo info;
      info.name = t.name;
      for (int attnum : t.order) {
        const ColumnMeta& c = t.columns.at(attnum);
        info.columns.push_back({c.name, c.type.type, c.type.size});
      }
      schema.push_back(std::move(info));
    }
    fresh->schema = Schema(std::move(schema));
    cat = fresh;
    SharedCatalogues().Keep(CatalogueKey(conn->target()), std::move(fresh));
  }

  // The catalogue: this database's, else a recent one of the same target,
  // else read now.
  const CatalogueCache& Cat() {
    if (!cat) {
      cat = SharedCatalogues().Find(CatalogueKey(Conn().target())).value_or(nullptr);
      if (!cat) ReadCatalogue();
    }
    return *cat;
  }

  // After a change of the catalogue through this connection.
  void ForgetCatalogue() {
    cat.reset();
    if (conn) SharedCatalogues().Forget(CatalogueKey(conn->target()));
  }

  const sql::PgCatalogue& Names() { return Cat().names; }

  const TableMeta* FindTable(std::string_view name) {
    for (const auto& t : Cat().tables)
      if (vlqz::EqualsIgnoreCase(t.name, name)) return &t;
    return nullptr;
  }

  const ColumnMeta* Column(unsigned int table_oid, int attnum, const std::string** table_name) {
    if (table_oid == 0 || attnum <= 0) return nullptr;
    const CatalogueCache& catalogue = Cat();
    auto it = catalogue.by_oid.find(table_oid);
    if (it == catalogue.by_oid.end()) return nullptr;
    const TableMeta& t = catalogue.tables[it->second];
    auto c = t.columns.find(attnum);
    if (c == t.columns.end()) return nullptr;
    *table_name = &t.name;
    return &c->second;
  }

  // An insert that gave a key column its value leaves the column's sequence
  // behind; the next insert without a key would draw a value already used.
  // The sequence is moved up to the largest key, so an insert without a key
  // takes the next one, as on the embedded engine. `listed`: the columns
  // the insert gave (empty: all).
  void AdvanceKeySequences(const TableMeta& table, const std::vector<std::string>& listed) {
    for (int attnum : table.order) {
      const ColumnMeta& c = table.columns.at(attnum);
      if (c.sequence.empty()) continue;
      if (!listed.empty() && std::find(listed.begin(), listed.end(), c.name) == listed.end()) continue;
      Conn().Run("SELECT setval($1::regclass, x.m) FROM (SELECT max(" + sql::QuotePgName(c.name) + ") AS m FROM " +
                     sql::QuotePgName(table.name) + ") x WHERE x.m > coalesce(pg_sequence_last_value($1::regclass), 0)",
                 {PgValue{false, c.sequence, 0, false}});
    }
  }

  void SetLockTimeout(int ms) {
    if (ms == lock_timeout_ms) return;
    Conn().Run("SELECT set_config('lock_timeout', $1, false)", {PgValue{false, std::to_string(ms), 0, false}});
    lock_timeout_ms = ms;
  }
};

// Fills `rows` (closed, without fields) from `r`; with `skip_first`, column
// 0 is left out (the row locator of a table).
void ReadResult(DbState& state, const PGresult* r, data::DataSet& rows, bool skip_first = false) {
  const int first = skip_first ? 1 : 0;
  const int columns = PQnfields(r);
  for (int c = first; c < columns; ++c) {
    const std::string* table = nullptr;
    const ColumnMeta* meta = state.Column(PQftable(r, c), PQftablecol(r, c), &table);
    const PgFieldType type = MapPgType(PQftype(r, c), PQfmod(r, c), meta && meta->generated);
    data::Field& f = rows.AddField(PQfname(r, c), type.type, type.size);
    if (meta) {
      f.source_table = *table;
      f.source_column = meta->name;
    }
  }
  rows.Open();
  const int count = PQntuples(r);
  const std::size_t fields = rows.FieldCount();
  for (int row = 0; row < count; ++row) {
    rows.Append();
    for (std::size_t f = 0; f < fields; ++f) ReadPgValue(r, row, static_cast<int>(f) + first, rows, f);
    rows.Post();
  }
}

// Statements whose effect outlives them in a way the pool's reset does not
// undo: the connection is closed instead of kept for the next login.
bool LeavesSessionState(std::string_view statement) {
  for (const sql::Token& t : sql::Tokenize(statement)) {
    if (t.IsTrivia()) continue;
    for (std::string_view word : {"PREPARE", "LISTEN", "UNLISTEN", "DECLARE", "LOAD", "DEALLOCATE"})
      if (t.IsKeyword(word)) return true;
    return false;
  }
  return false;
}

}  // namespace

TranslatedScript TranslateScript(std::string_view script, const sql::PgCatalogue& names) {
  TranslatedScript out;
  for (std::string_view text : sql::SplitStatements(script))
    out.push_back({sql::TranslateForPostgres(text, names), sql::ReturnsRows(text), LeavesSessionState(text)});
  return out;
}

namespace {

bool IsUnknownName(const PgError& e) { return e.sqlstate() == "42P01" || e.sqlstate() == "42703"; }

std::int64_t RowsChanged(const PGresult* r) {
  const std::string_view status = PQcmdStatus(const_cast<PGresult*>(r));
  for (std::string_view verb : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
    if (status.rfind(verb, 0) == 0) return std::atoll(PQcmdTuples(const_cast<PGresult*>(r)));
  }
  return 0;
}

class PgQuery : public Query {
 public:
  explicit PgQuery(std::shared_ptr<DbState> state) : state_(std::move(state)) {}

 protected:
  std::int64_t Run(bool want_rows, data::DataSet& rows) override {
    std::int64_t affected = 0;
    bool got_rows = false;
    std::shared_ptr<const TranslatedScript> script = state_->Cat().Translate(sql());
    for (std::size_t i = 0; i < script->size(); ++i) {
      // A script's statement after one that changed the catalogue is
      // translated against the catalogue read again.
      const bool returns_rows = (*script)[i].returns_rows;
      Result r = RunStatement(i, script);
      affected += RowsChanged(r.get());
      if (want_rows && PQresultStatus(r.get()) == PGRES_TUPLES_OK && returns_rows) {
        rows.Close();
        rows.ClearFields();
        ReadResult(*state_, r.get(), rows);
        got_rows = true;
      }
    }
    if (want_rows && !got_rows) throw DatabaseError(kGeneralError, "The SQL returns no rows");
    return affected;
  }

 private:
  // Runs statement `index` of `script`; after a change of the catalogue
  // `script` is replaced by the script translated anew, so later
  // statements see the new tables.
  Result RunStatement(std::size_t index, std::shared_ptr<const TranslatedScript>& script) {
    if ((*script)[index].leaves_session_state) state_->Conn().MarkNotReusable();
    // The system's own fixed reads leave a kept connection as it was.
    const auto effect = session_neutral() ? PgConnection::Effect::kNone : PgConnection::Effect::kMayChangeSession;
    // A name unknown to the catalogue read may be a table another
    // connection made since: read it again and translate once more.
    for (int attempt = 0;; ++attempt) {
      const std::shared_ptr<const TranslatedScript> current = script;  // kept while its statement runs
      const sql::PgStatement& statement = (*current)[index].statement;
      std::vector<PgValue> values;
      values.reserve(statement.parameters.size());
      for (const std::string& name : statement.parameters) {
        const data::Param* p = params().Find(name);
        values.push_back(p ? ToPgValue(p->value(), p->type()) : PgValue{});
      }
      try {
        Result r;
        for (std::size_t i = 0; i < statement.sql.size(); ++i) {
          const bool last = i + 1 == statement.sql.size();
          r = state_->Conn().Run(statement.sql[i], last ? values : std::vector<PgValue>{}, effect);
        }
        if (statement.changes_catalogue) {
          state_->ForgetCatalogue();
          script = state_->Cat().Translate(sql());
        }
        if (!statement.insert_table.empty()) AdvanceKeySequences(statement);
        return r;
      } catch (const PgError& e) {
        if (statement.changes_catalogue) state_->ForgetCatalogue();
        if (attempt > 0 || !IsUnknownName(e)) throw;
        state_->ReadCatalogue();
        script = state_->Cat().Translate(sql());
      }
    }
  }

  void AdvanceKeySequences(const sql::PgStatement& statement) {
    if (const TableMeta* table = state_->FindTable(statement.insert_table))
      state_->AdvanceKeySequences(*table, statement.insert_columns);
  }

  std::shared_ptr<DbState> state_;
};

class PgTable : public Table {
 public:
  explicit PgTable(std::shared_ptr<DbState> state) : state_(std::move(state)) {}

 protected:
  void Load(data::DataSet& rows) override {
    const TableMeta table = Resolve();
    state_->SetLockTimeout(Timeout());
    locators_.clear();
    const std::vector<std::string> order = OrderColumns(table);
    if (Range().size() > order.size())
      throw DatabaseError(kGeneralError, "The range has more values than the index has columns");
    std::string text = "SELECT ctid, * FROM " + sql::QuotePgName(table.name);
    std::vector<PgValue> values;
    for (std::size_t i = 0; i < Range().size(); ++i) {
      text += (i == 0 ? " WHERE " : " AND ") + sql::QuotePgName(order[i]) + " = $" + std::to_string(i + 1);
      values.push_back(ToPgValue(Range()[i], TFieldType::ftUnknown));
    }
    if (!order.empty()) {
      text += " ORDER BY ";
      for (std::size_t i = 0; i < order.size(); ++i) text += (i ? ", " : "") + sql::QuotePgName(order[i]);
    }
    Result r = state_->Conn().Run(text, values);
    ReadResult(*state_, r.get(), rows, true);
    for (int row = 0; row < PQntuples(r.get()); ++row)
      locators_[static_cast<std::uint32_t>(row)] = PQgetvalue(r.get(), row, 0);
  }

  void Write(data::DataSet& rows, bool appended, const std::vector<data::Value>& before) override {
    const TableMeta table = Resolve();
    state_->SetLockTimeout(Timeout());
    std::vector<std::size_t> cols;
    for (std::size_t f = 0; f < rows.FieldCount(); ++f) {
      if (appended ? !rows.IsNull(f) : rows.GetValue(f) != before[f]) cols.push_back(f);
    }
    std::vector<PgValue> values;
    for (std::size_t f : cols) values.push_back(ToPgValue(rows.GetValue(f), rows.field(f).type));
    const std::string name = sql::QuotePgName(table.name);
    std::string text;
    if (appended) {
      if (cols.empty()) {
        text = "INSERT INTO " + name + " DEFAULT VALUES";
      } else {
        std::string list, params;
        for (std::size_t i = 0; i < cols.size(); ++i) {
          list += (i ? ", " : "") + sql::QuotePgName(rows.field(cols[i]).name);
          params += (i ? ", $" : "$") + std::to_string(i + 1);
        }
        text = "INSERT INTO " + name + " (" + list + ") VALUES (" + params + ")";
      }
      text += " RETURNING ctid, *";
    } else {
      if (cols.empty()) return;
      auto it = locators_.find(rows.GetBookmark().row);
      if (it == locators_.end()) throw DatabaseError(kGeneralError, "The row cannot be found");
      text = "UPDATE " + name + " SET ";
      for (std::size_t i = 0; i < cols.size(); ++i)
        text += (i ? ", " : "") + sql::QuotePgName(rows.field(cols[i]).name) + " = $" + std::to_string(i + 1);
      text += " WHERE ctid = $" + std::to_string(cols.size() + 1) + "::tid RETURNING ctid";
      values.push_back(PgValue{false, it->second, 0, false});
    }
    Result r = state_->Conn().Run(text, values);
    if (PQntuples(r.get()) != 1) throw DatabaseError(kGeneralError, "The row cannot be found");
    if (appended && !cols.empty()) {
      std::vector<std::string> given;
      for (std::size_t f : cols) given.push_back(rows.field(f).name);
      state_->AdvanceKeySequences(table, given);
    }
    pending_locator_ = PQgetvalue(r.get(), 0, 0);
    if (appended) {
      // The stored row back: defaults and the generated key.
      for (int c = 1; c < PQnfields(r.get()); ++c) {
        auto f = rows.FindField(PQfname(r.get(), c));
        if (!f) continue;
        rows.SetNull(*f);
        ReadPgValue(r.get(), 0, c, rows, *f);
      }
    }
  }

  void AfterPost(std::uint32_t row, bool) override { locators_[row] = pending_locator_; }

 private:
  TableMeta Resolve() {
    const TableMeta* table = state_->FindTable(TableName());
    if (!table) {
      state_->ReadCatalogue();
      table = state_->FindTable(TableName());
    }
    if (!table) throw DatabaseError(kGeneralError, "Table \"" + TableName() + "\" not found");
    return *table;
  }

  // The index's columns in order (the primary key's without an index name).
  std::vector<std::string> OrderColumns(const TableMeta& table) {
    Result r = state_->Conn().Run(
        "SELECT i.relname, x.indisprimary, ARRAY(SELECT a.attname FROM unnest(x.indkey::int2[]) WITH ORDINALITY"
        " k(attnum, ord) JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum ORDER BY k.ord)::text[]"
        " FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid WHERE x.indrelid = $1::oid",
        {PgValue{false, std::to_string(table.oid), 0, false}}, PgConnection::Effect::kNone);
    int chosen = -1;
    bool exact = false;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      const std::string_view name = PQgetvalue(r.get(), row, 0);
      if (IndexName().empty()) {
        if (PQgetvalue(r.get(), row, 1)[0] == 't') chosen = row;
      } else if (vlqz::EqualsIgnoreCase(name, IndexName())) {
        chosen = row;
        exact = true;
      } else if (!exact && vlqz::EqualsIgnoreCase(name, table.name + "_" + IndexName())) {
        chosen = row;
      }
    }
    if (chosen < 0) {
      if (IndexName().empty()) return {};
      throw DatabaseError(kGeneralError, "Index \"" + IndexName() + "\" not found on table \"" + TableName() + "\"");
    }
    return ParseTextArray(PQgetvalue(r.get(), chosen, 2));
  }

  // {a,"b c"} -> a, b c
  static std::vector<std::string> ParseTextArray(std::string_view text) {
    std::vector<std::string> out;
    if (text.size() < 2) return out;
    text = text.substr(1, text.size() - 2);
    std::string item;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted) {
        if (c == '\\' && i + 1 < text.size()) {
          item.push_back(text[++i]);
        } else if (c == '"') {
          quoted = false;
        } else {
          item.push_back(c);
        }
      } else if (c == '"') {
        quoted = any = true;
      } else if (c == ',') {
        out.push_back(std::move(item));
        item.clear();
      } else {
        item.push_back(c);
        any = true;
      }
    }
    if (any) out.push_back(std::move(item));
    return out;
  }

  std::shared_ptr<DbState> state_;
  std::unordered_map<std::uint32_t, std::string> locators_;  // physical row -> ctid
  std::string pending_locator_;
};

class PgDatabase : public Database {
 public:
  PgDatabase(std::string alias, std::shared_ptr<PgConnection> conn)
      : alias_(std::move(alias)), state_(std::make_shared<DbState>()) {
    state_->conn = std::move(conn);
    state_->conn->Listen(kChangesChannel);
  }
  // Closing the database before Commit() undoes the open transaction: the
  // pool does not keep a connection inside one, so it is closed.
  ~PgDatabase() override { state_->conn.reset(); }

  void StartTransaction() override {
    PgConnection& c = state_->Conn();
    if (PQtransactionStatus(c.handle()) != PQTRANS_IDLE)
      throw DatabaseError(kGeneralError, "A transaction is already open on this database");
    c.Exec("BEGIN");
  }
  void Commit() override {
    PgConnection& c = state_->Conn();
    if (PQtransactionStatus(c.handle()) == PQTRANS_IDLE)
      throw DatabaseError(kGeneralError, "No transaction is open on this database");
    c.Exec("COMMIT");
  }
  void Rollback() override {
    PgConnection& c = state_->Conn();
    if (PQtransactionStatus(c.handle()) == PQTRANS_IDLE) return;
    c.Exec("ROLLBACK");
    // A lock time-out set in the transaction went with it.
    state_->lock_timeout_ms = -1;
  }

  const std::string& AliasName() const override { return alias_; }
  std::unique_ptr<Query> CreateQuery() override { return std::make_unique<PgQuery>(state_); }
  std::unique_ptr<Table> CreateTable() override { return std::make_unique<PgTable>(state_); }

  std::vector<std::string> ChangedTables() override {
    PgConnection& c = state_->Conn();
    c.ConsumeInput();
    std::set<std::string> names;
    const int own = PQbackendPID(c.handle());
    const auto drain = [&] {
      while (PGnotify* n = PQnotifies(c.handle())) {
        if (n->be_pid != own && std::string_view(n->relname) == kChangesChannel) names.insert(n->extra);
        PQfreemem(n);
      }
    };
    drain();
    if (names.empty()) {
      // A commit signals this connection's server process before it
      // returns, but the notification may still be on its way: an empty
      // statement (no work on the server) makes the process send what it
      // has before it answers.
      c.Exec("");
      drain();
    }
    return std::vector<std::string>(names.begin(), names.end());
  }

  // A session-level advisory lock on this database's connection. The server
  // scopes advisory locks to the database and releases them when the
  // connection ends; closing the database returns the connection to the
  // pool, whose reset releases them too.
  bool TryTakeLease(std::string_view name) override {
    PgConnection& c = state_->Conn();
    if (leases_.count(std::string(name))) return true;
    Result r =
        c.Run("SELECT pg_try_advisory_lock($1)", {PgValue{false, std::to_string(LeaseLockKey(name)), kInt8Oid, false}});
    if (std::string_view(PQgetvalue(r.get(), 0, 0)) != "t") return false;
    c.MarkHoldsLease();
    leases_.insert(std::string(name));
    return true;
  }

  // The catalogue as Cat() keeps it: every request's SQL analysis asks for
  // the schema, and reading it each time was most of a small request's work
  // on the server.
  Schema ReadSchema() override { return state_->Cat().schema; }

 private:
  std::string alias_;
  std::shared_ptr<DbState> state_;
  std::set<std::string> leases_;  // held on this connection
};

// The database an alias names on a server (matched ignoring case), by
// server and alias, so that most sessions open their database without a
// statement on their own connection. A database dropped meanwhile fails as
// its connection is made.
ReusedReads<std::string>& AliasDatabases() {
  static auto* reads = new ReusedReads<std::string>;  // used until exit
  return *reads;
}
std::string AliasKey(const ConnectionTarget& server, std::string_view alias) {
  return server.host + '\n' + std::to_string(server.port) + '\n' + std::string(alias);
}

class PgSession : public Session {
 public:
  explicit PgSession(const PostgresOptions& options) : options_(options) {}

  void Connect(const ConnectParams& params) override {
    conn_.reset();
    ConnectionTarget target;
    target.host = params.address;
    target.port = params.port;
    target.dbname = options_.login_database;
    target.user = params.user_name;
    target.password = params.password;
    if (target.password.empty() && params.user_name == kServiceLoginName) target.password = options_.service_password;
    target.application_name = params.server_name;
    target.ssl_mode = options_.ssl_mode;
    target.timeout_ms = params.timeout_ms > 0 ? params.timeout_ms : 10000;
    target.heartbeat_ms = params.heartbeat_ms;
    target.lost_connection_timeout_ms = params.lost_connection_timeout_ms;
    before_long_wait_ = params.before_long_wait;
    conn_ = Acquire(target);  // proves the login
    target_ = std::move(target);
    connected_ = true;
  }

  void Disconnect() override {
    conn_.reset();
    connected_ = false;
  }
  bool Active() const override { return connected_; }

  std::vector<std::string> AliasNames() override {
    Result r = Conn().Run(
        "SELECT datname FROM pg_database WHERE NOT datistemplate AND datallowconn"
        " AND has_database_privilege(datname, 'CONNECT') ORDER BY lower(datname), datname",
        {}, PgConnection::Effect::kNone);
    std::vector<std::string> names;
    for (int row = 0; row < PQntuples(r.get()); ++row) names.emplace_back(PQgetvalue(r.get(), row, 0));
    return names;
  }

  std::unique_ptr<Database> OpenDatabase(std::string_view alias) override {
    CheckConnected();
    ConnectionTarget target = target_;
    if (std::optional<std::string> known = AliasDatabases().Find(AliasKey(target_, alias))) {
      target.dbname = std::move(*known);
    } else {
      Result r = Conn().Run(
          "SELECT datname FROM pg_database WHERE lower(datname) = lower($1) AND NOT datistemplate"
          " ORDER BY datname = $1 DESC LIMIT 1",
          {PgValue{false, std::string(alias), kTextOid, false}}, PgConnection::Effect::kNone);
      if (PQntuples(r.get()) == 0) {
        // The server is named too: the same alias may exist on another one.
        throw DatabaseError(kGeneralError,
                            "Database alias \"" + std::string(alias) + "\" not found on " + DescribeServer(target_));
      }
      target.dbname = PQgetvalue(r.get(), 0, 0);
      AliasDatabases().Keep(AliasKey(target_, alias), target.dbname);
    }
    auto database = std::make_unique<PgDatabase>(std::string(alias), Acquire(target));
    last_opened_ = target.dbname;
    // The session's own connection waits in the pool until the session
    // needs it again, so that a request holds one connection, not two.
    conn_.reset();
    return database;
  }

  std::unique_ptr<RelayClient> CreateRelayClient() override {
    CheckConnected();
    ConnectionTarget target = target_;
    if (!options_.relay_database.empty()) {
      target.dbname = options_.relay_database;
    } else if (!last_opened_.empty()) {
      target.dbname = last_opened_;
    }
    return OpenPgRelayClient(std::move(target));
  }

 private:
  void CheckConnected() const {
    if (!connected_) throw DatabaseError(kGeneralError, "The session is not connected");
  }
  // The session's connection, taken again from the pool when it was given
  // back.
  PgConnection& Conn() {
    CheckConnected();
    if (!conn_) conn_ = Acquire(target_);
    if (conn_->Lost()) throw LostConnectionError();
    return *conn_;
  }

  // A connection from the pool; the caller's hook runs first when a new one
  // has to be made.
  std::shared_ptr<PgConnection> Acquire(const ConnectionTarget& target) {
    return AcquireConnection(target, [this] {
      if (auto hook = std::exchange(before_long_wait_, nullptr)) hook();
    });
  }

  PostgresOptions options_;
  bool connected_ = false;
  std::shared_ptr<PgConnection> conn_;  // null while it waits in the pool
  ConnectionTarget target_;
  std::string last_opened_;                 // the database this session opened last
  std::function<void()> before_long_wait_;  // ConnectParams's, until it has run
};

class PostgresEngine : public Engine {
 public:
  explicit PostgresEngine(PostgresOptions options) : options_(std::move(options)) {}
  std::string_view Name() const override { return kPostgresEngineName; }
  std::unique_ptr<Session> CreateSession() override { return std::make_unique<PgSession>(options_); }

 private:
  PostgresOptions options_;
};

}  // namespace

std::int64_t LeaseLockKey(std::string_view name) {
  // FNV-1a over a prefix that keeps these keys apart from other users of
  // advisory locks, then the name.
  std::uint64_t hash = 14695981039346656037ULL;
  const auto mix = [&hash](std::string_view text) {
    for (const unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ULL;
    }
  };
  mix("vlqz lease");
  mix(std::string_view("\0", 1));
  mix(name);
  return static_cast<std::int64_t>(hash);
}

std::unique_ptr<Engine> OpenPostgresEngine(PostgresOptions options) {
  return std::make_unique<PostgresEngine>(std::move(options));
}

}  // namespace vlqz::db::postgres
