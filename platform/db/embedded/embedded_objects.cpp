/*
 * Runs the queries, table edits, transactions and leases of an open database on one SQLite
 * connection. MakeDatabase() acquires the connection; the database and the queries and tables it
 * creates share it by pointer, so it is released when the last of them is gone. A query's SQL is
 * translated, split and run statement by statement, while a table builds its own SELECT, INSERT
 * and UPDATE and finds its rows again by rowid. Statements run without reading rows pass through
 * StepWrite(), which wraps a write in a transaction unless one is open. Schemas are cached for the
 * whole process under one mutex.
 */
#include "platform/db/embedded/embedded_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/db/embedded/connection.h"
#include "platform/db/embedded/result_reader.h"
#include "platform/db/embedded/type_map.h"
#include "platform/db/embedded/values.h"
#include "platform/db/sql/sqlite_dialect.h"
#include "platform/db/sql/statements.h"

namespace vlqz::db::embedded {
namespace {

using sql::QuoteName;

// Binds each SQLite parameter ":Name" to the query parameter of that name,
// ignoring case (templates write ":COMPANYNAME" for "CompanyName").
void BindParams(sqlite3_stmt* stmt, const data::Params& params) {
  // Indexes start at 1, and a name used twice in the text has one index. SQLite gives the name
  // with its prefix, so ":Id" is looked up as "Id"; a nameless "?" or a name not among the params
  // is bound as NULL.
  const int n = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= n; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    const data::Param* p = name ? params.Find(std::string_view(name).substr(1)) : nullptr;
    if (p == nullptr) {
      sqlite3_bind_null(stmt, i);
      continue;
    }
    BindValue(stmt, i, p->value(), p->type());
  }
}

// Runs a writing statement in its own immediate transaction, so that
// concurrent writers queue on the busy time-out instead of failing.
void StepWrite(Connection& c, Statement& s) {
  // A transaction already open is left to whoever began it. SQLite counts a plain BEGIN as
  // read-only, so a script that starts its own transaction is not wrapped in another.
  const bool own = sqlite3_get_autocommit(c.handle()) && !sqlite3_stmt_readonly(s.get());
  if (own) c.ExecCached("BEGIN IMMEDIATE");
  try {
    // Rows, such as those of a RETURNING clause, are stepped over to the end: SQLite refuses a
    // COMMIT while a writing statement is unfinished.
    while (s.Step()) {
    }
    if (own) c.ExecCached("COMMIT");
  } catch (...) {
    // Some failures make SQLite roll back by itself, hence the second look at autocommit. The
    // result of ROLLBACK is ignored so that the first error is the one thrown.
    if (own && !sqlite3_get_autocommit(c.handle())) sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// True when `sql` may leave state on the connection beyond its data: pragmas,
// attached files or temporary objects (words compared ignoring case).
bool LeavesConnectionState(std::string_view sql) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::size_t i = 0;
  // Words inside literals and comments count too, so the answer may be a needless true, which
  // costs only the reuse of the connection.
  while (i < sql.size()) {
    if (!word_char(sql[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < sql.size() && word_char(sql[end])) ++end;
    const std::size_t n = end - i;
    if (n >= 4 && n <= 9) {
      char w[10] = {};
      for (std::size_t k = 0; k < n; ++k)
        w[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i + k])));
      const std::string_view word(w, n);
      if (word == "PRAGMA" || word == "ATTACH" || word == "DETACH" || word == "TEMP" || word == "TEMPORARY")
        return true;
    }
    i = end;
  }
  return false;
}

// The schema as ReadSchema last read it, per file; valid while the file is the
// same and its schema version has not moved.
struct CachedSchema {
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  std::int64_t version = -1;
  Schema schema;
};

std::mutex schema_cache_mu;
std::unordered_map<std::string, CachedSchema>& SchemaCache() {
  // Never deleted, so the map stays usable for threads and static objects that still run while the
  // process exits.
  static auto* cache = new std::unordered_map<std::string, CachedSchema>;
  return *cache;
}

class EmbeddedQuery : public Query {
 public:
  explicit EmbeddedQuery(std::shared_ptr<Connection> c) : c_(std::move(c)) {}

 protected:
  std::int64_t Run(bool want_rows, data::DataSet& rows) override {
    const std::string script = sql::TranslateForSqlite(sql());
    // Marked before anything runs, so that a script failing half way is covered too.
    if (LeavesConnectionState(script)) c_->MarkNotReusable();
    // A running total of the connection, so the difference covers the whole script, including rows
    // changed by triggers: two one-row INSERTs without triggers give 2.
    const auto before = sqlite3_total_changes64(c_->handle());
    bool got_rows = false;
    for (std::string_view text : sql::SplitStatements(script)) {
      c_->Check();
      // Prepared only when its turn comes, so a statement may use a table that an earlier one of
      // the script created.
      Statement s(*c_, text);
      if (s.empty()) continue;
      BindParams(s.get(), params());
      if (want_rows && sqlite3_column_count(s.get()) > 0 && sql::ReturnsRows(text)) {
        // Each result replaces the one before: of two SELECTs the caller gets the second.
        rows.Close();
        rows.ClearFields();
        ReadResult(*c_, s, text, rows);
        got_rows = true;
      } else {
        StepWrite(*c_, s);
      }
    }
    if (want_rows && !got_rows) throw DatabaseError(kGeneralError, "The SQL returns no rows");
    return sqlite3_total_changes64(c_->handle()) - before;
  }

 private:
  std::shared_ptr<Connection> c_;
};

class EmbeddedTable : public Table {
 public:
  explicit EmbeddedTable(std::shared_ptr<Connection> c) : c_(std::move(c)) {}

 protected:
  void Load(data::DataSet& rows) override {
    c_->Check();
    c_->SetBusyTimeout(Timeout());
    rowids_.clear();
    // With an index on A and B and one range value, the text selects WHERE A = ?1 ORDER BY A, B
    // (names quoted): the range narrows the leading columns, and the order takes all the collected
    // ones. Without a range the order is by rowid.
    std::string text = "SELECT rowid, * FROM " + QuoteName(TableName());
    const auto columns = RangeColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      text += (i == 0 ? " WHERE " : " AND ") + QuoteName(columns[i]) + " = ?" + std::to_string(i + 1);
    }
    text += " ORDER BY ";
    if (columns.empty()) {
      text += "rowid";
    } else {
      for (std::size_t i = 0; i < index_columns_.size(); ++i) text += (i ? ", " : "") + QuoteName(index_columns_[i]);
    }
    Statement s(*c_, text);
    for (std::size_t i = 0; i < columns.size(); ++i)
      BindValue(s.get(), static_cast<int>(i + 1), Range()[i], data::TFieldType::ftUnknown);
    std::vector<std::int64_t> ids;
    ReadResult(*c_, s, text, rows, &ids);
    // ids[r] belongs to row r of the new result; Write() finds it again through the row number of
    // the bookmark.
    for (std::uint32_t r = 0; r < ids.size(); ++r) rowids_[r] = ids[r];
  }

  void Write(data::DataSet& rows, bool appended, const std::vector<data::Value>& before) override {
    c_->Check();
    c_->SetBusyTimeout(Timeout());
    std::vector<std::size_t> cols;
    for (std::size_t f = 0; f < rows.FieldCount(); ++f) {
      // An insert names only the fields with a value, so the table's defaults and key assignment
      // fill the rest. An edit names only the changed fields, which leaves other columns as
      // another connection may have set them meanwhile; `before` is read for edits only.
      if (appended ? !rows.IsNull(f) : rows.GetValue(f) != before[f]) cols.push_back(f);
    }
    std::string text;
    if (appended) {
      if (cols.empty()) {
        text = "INSERT INTO " + QuoteName(TableName()) + " DEFAULT VALUES";
      } else {
        text = "INSERT INTO " + QuoteName(TableName()) + " (";
        std::string values;
        for (std::size_t i = 0; i < cols.size(); ++i) {
          text += (i ? ", " : "") + QuoteName(rows.field(cols[i]).name);
          values += (i ? ", ?" : "?") + std::to_string(i + 1);
        }
        text += ") VALUES (" + values + ")";
      }
    } else {
      if (cols.empty()) return;
      auto it = rowids_.find(rows.GetBookmark().row);
      if (it == rowids_.end()) throw DatabaseError(kGeneralError, "The row cannot be found");
      text = "UPDATE " + QuoteName(TableName()) + " SET ";
      for (std::size_t i = 0; i < cols.size(); ++i)
        text += (i ? ", " : "") + QuoteName(rows.field(cols[i]).name) + " = ?" + std::to_string(i + 1);
      // The rowid takes the number after the columns: two changed fields use ?1 and ?2, the rowid
      // ?3.
      text += " WHERE rowid = ?" + std::to_string(cols.size() + 1);
      Statement s(*c_, text);
      Bind(s, rows, cols);
      sqlite3_bind_int64(s.get(), static_cast<int>(cols.size() + 1), it->second);
      StepWrite(*c_, s);
      return;
    }
    Statement s(*c_, text);
    Bind(s, rows, cols);
    StepWrite(*c_, s);
    // Taken before another insert on this connection can move it. AfterPost() then files it under
    // the row number it is given, so that a later edit finds the row.
    pending_rowid_ = sqlite3_last_insert_rowid(c_->handle());
    // Read the stored row back: defaults and the auto-assigned key.
    Statement back(*c_, "SELECT * FROM " + QuoteName(TableName()) + " WHERE rowid = ?1");
    sqlite3_bind_int64(back.get(), 1, pending_rowid_);
    if (back.Step()) {
      for (int c = 0; c < sqlite3_column_count(back.get()); ++c) {
        auto f = rows.FindField(sqlite3_column_name(back.get(), c));
        if (!f) continue;
        rows.SetNull(*f);
        ReadColumn(back.get(), c, rows, *f);
      }
    }
  }

  void AfterPost(std::uint32_t row, bool appended) override {
    if (appended) rowids_[row] = pending_rowid_;
  }

 private:
  void Bind(Statement& s, data::DataSet& rows, const std::vector<std::size_t>& cols) {
    for (std::size_t i = 0; i < cols.size(); ++i)
      BindValue(s.get(), static_cast<int>(i + 1), rows.GetValue(cols[i]), rows.field(cols[i]).type);
  }

  // The leading index columns the range applies to (also sets the order).
  std::vector<std::string> RangeColumns() {
    index_columns_.clear();
    if (!IndexName().empty()) {
      const std::string index = FindIndex();
      if (index.empty())
        throw DatabaseError(kGeneralError, "Index \"" + IndexName() + "\" not found on table \"" + TableName() + "\"");
      Statement s(*c_, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
      sqlite3_bind_text(s.get(), 1, index.c_str(), -1, SQLITE_TRANSIENT);
      while (s.Step()) {
        const auto* name = sqlite3_column_text(s.get(), 0);
        // An expression column has no name: a range cannot apply to it.
        if (name == nullptr) break;
        index_columns_.emplace_back(reinterpret_cast<const char*>(name));
      }
    } else {
      // pk is the column's place in the primary key counted from 1, and 0 outside it, so PRIMARY
      // KEY (B, A) gives B, then A.
      Statement s(*c_, "SELECT name FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk");
      sqlite3_bind_text(s.get(), 1, TableName().c_str(), -1, SQLITE_TRANSIENT);
      while (s.Step()) index_columns_.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
    }
    if (Range().size() > index_columns_.size())
      throw DatabaseError(kGeneralError, "The range has more values than the index has columns");
    return std::vector<std::string>(index_columns_.begin(), index_columns_.begin() + Range().size());
  }

  // The stored name of IndexName() among the table's own indexes: the name
  // itself, else "<table>_<name>" (SQLite index names are unique per file, so
  // two tables cannot both own "ByApiKey"), ignoring case. Empty when none.
  std::string FindIndex() {
    // For table Clients, "ByApiKey" finds ByApiKey or Clients_ByApiKey. The comparison in ORDER BY
    // gives 1 for the plain name and 0 for the prefixed one, so DESC prefers the plain name when
    // both exist.
    Statement s(*c_,
                "SELECT name FROM pragma_index_list(?1) "
                "WHERE name = ?2 COLLATE NOCASE OR name = (?1 || '_' || ?2) COLLATE NOCASE "
                "ORDER BY name = ?2 COLLATE NOCASE DESC LIMIT 1");
    sqlite3_bind_text(s.get(), 1, TableName().c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.get(), 2, IndexName().c_str(), -1, SQLITE_TRANSIENT);
    if (!s.Step()) return {};
    return reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  }

  std::shared_ptr<Connection> c_;
  std::unordered_map<std::uint32_t, std::int64_t> rowids_;  // physical row -> rowid
  std::vector<std::string> index_columns_;
  std::int64_t pending_rowid_ = 0;
};

class EmbeddedDatabase : public Database {
 public:
  EmbeddedDatabase(std::string alias, std::shared_ptr<Connection> c) : alias_(std::move(alias)), c_(std::move(c)) {}
  ~EmbeddedDatabase() override {
    // A transaction never outlives its database, and the connection goes back
    // to the pool clean.
    try {
      // Queries and tables may still hold the connection, so the transaction has to end here and
      // not with the release of c_.
      Rollback();
    } catch (const std::exception&) {
      c_->MarkNotReusable();
    }
    for (const auto& [name, fd] : leases_) ::close(fd);
  }

  // An exclusive flock() on "<file>-<name>.lease" beside the database file,
  // held by this object's descriptor: other processes (and other databases
  // of this one) are refused it until the descriptor closes, which a
  // crashed process's does at once.
  bool TryTakeLease(std::string_view name) override {
    c_->Check();
    // flock() would refuse a second descriptor even to the same process, so a lease already held
    // is answered from the map.
    if (leases_.count(std::string(name))) return true;
    std::string safe;
    for (const unsigned char ch : name) safe.push_back(std::isalnum(ch) ? static_cast<char>(ch) : '_');
    const std::filesystem::path path = c_->file().string() + "-" + safe + ".lease";
    // The lock is the lease, not the file, which stays behind. O_CLOEXEC keeps a program started
    // by this process from inheriting the descriptor and holding the lock on.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw DatabaseError(kGeneralError, "Cannot open the lease file " + path.string());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    leases_.emplace(std::string(name), fd);
    return true;
  }

  void StartTransaction() override {
    c_->Check();
    if (!sqlite3_get_autocommit(c_->handle()))
      throw DatabaseError(kGeneralError, "A transaction is already open on this database");
    // IMMEDIATE: take the write lock now, so that concurrent writers queue on
    // the busy time-out instead of failing half way.
    c_->ExecCached("BEGIN IMMEDIATE");
  }
  void Commit() override {
    c_->Check();
    if (sqlite3_get_autocommit(c_->handle()))
      throw DatabaseError(kGeneralError, "No transaction is open on this database");
    c_->ExecCached("COMMIT");
  }
  // Does nothing without a transaction, and makes no Check(), so that the destructor can still try
  // it after the file is lost.
  void Rollback() override {
    if (sqlite3_get_autocommit(c_->handle())) return;
    c_->ExecCached("ROLLBACK");
  }

  const std::string& AliasName() const override { return alias_; }
  std::unique_ptr<Query> CreateQuery() override { return std::make_unique<EmbeddedQuery>(c_); }
  std::unique_ptr<Table> CreateTable() override { return std::make_unique<EmbeddedTable>(c_); }

  std::vector<std::string> ChangedTables() override {
    c_->Check();
    // This call moves the baseline, so a change is reported once. SQLite tells only that something
    // was committed, not where, so every table is named.
    if (!c_->OtherConnectionCommitted()) return {};
    std::vector<std::string> names;
    const Schema schema = ReadSchema();
    for (const auto& t : schema.tables()) names.push_back(t.name);
    if (names.empty()) names.push_back(alias_);  // a change, whatever it was
    return names;
  }

  Schema ReadSchema() override {
    c_->Check();
    std::int64_t version = 0;
    {
      // Read before the tables: if a schema change is committed in between, the newer schema is
      // cached under the older version and the next call reads again. In the other order an old
      // schema could be kept as current.
      Statement s(*c_, "PRAGMA schema_version");
      if (s.Step()) version = sqlite3_column_int64(s.get(), 0);
    }
    const std::string key = c_->file().string();
    {
      std::lock_guard lock(schema_cache_mu);
      auto it = SchemaCache().find(key);
      if (it != SchemaCache().end() && it->second.device == c_->device() && it->second.inode == c_->inode() &&
          it->second.version == version)
        return it->second.schema;
    }
    Schema schema = ReadSchemaFromFile();
    std::lock_guard lock(schema_cache_mu);
    SchemaCache()[key] = CachedSchema{c_->device(), c_->inode(), version, schema};
    return schema;
  }

 private:
  Schema ReadSchemaFromFile() {
    std::vector<TableInfo> tables;
    // The underscore is a LIKE wildcard; escaped, it leaves out only names starting with
    // "sqlite_", not a table such as "sqlitedata".
    Statement s(*c_,
                "SELECT name, sql FROM sqlite_schema WHERE type = 'table' "
                "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    while (s.Step()) {
      TableInfo t;
      t.name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      const char* create = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
      const bool autoincrement = create && std::string_view(create).find("AUTOINCREMENT") != std::string_view::npos;
      Statement cols(*c_, "SELECT name, type, pk FROM pragma_table_info(?1) ORDER BY cid");
      sqlite3_bind_text(cols.get(), 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
      while (cols.Step()) {
        ColumnInfo col;
        col.name = reinterpret_cast<const char*>(sqlite3_column_text(cols.get(), 0));
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(cols.get(), 1));
        // SQLite allows AUTOINCREMENT only on a lone INTEGER PRIMARY KEY, so at most one column of
        // a table is marked. A key without it keeps the type of its declaration.
        const bool key = sqlite3_column_int(cols.get(), 2) > 0 && autoincrement;
        DeclaredType d = MapDeclaredType(type ? type : "", key);
        col.type = d.type;
        col.size = d.size;
        t.columns.push_back(std::move(col));
      }
      tables.push_back(std::move(t));
    }
    return Schema(std::move(tables));
  }

  std::string alias_;
  std::shared_ptr<Connection> c_;
  std::map<std::string, int> leases_;  // name -> locked descriptor
};

}  // namespace

std::unique_ptr<Database> MakeDatabase(std::string alias, const std::filesystem::path& file, int timeout_ms) {
  // `create` stays false, so an alias file that vanished since it was looked up is not made anew
  // as an empty one.
  auto c = AcquireConnection(file, timeout_ms);
  return std::make_unique<EmbeddedDatabase>(std::move(alias), std::move(c));
}

}  // namespace vlqz::db::embedded
