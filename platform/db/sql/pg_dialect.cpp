/*
 * Turns one statement of the stored-SQL dialect into PostgreSQL text with numbered parameters and
 * with known names quoted in catalogue spelling. Run() chooses a path by the leading keywords:
 * CREATE TABLE and CREATE INDEX have walks of their own. For other statements a first pass marks
 * table references and aliases, and a second turns tokens into edits according to those marks. The
 * passes share the alias maps and scope_, so the first must finish before the second starts. A
 * Translator holds the state of a single statement and serves one Run().
 */
#include "platform/db/sql/pg_dialect.h"

#include <unordered_map>

#include "base/text.h"
#include "platform/db/sql/dialect_rewriter.h"
#include "platform/db/sql/statements.h"
#include "platform/db/sql/tokenizer.h"

namespace vlqz::sql {
namespace {

// Words that are never a table or column name when written unquoted: the
// statement's own keywords and the type names of casts.
bool IsReservedWord(const Token& t) {
  // DATE and TIME are left out, so a column of that name can still be looked up; NameAt() tells
  // the literal DATE '2024-01-01' apart by the string that follows.
  static constexpr std::string_view kWords[] = {
      "SELECT",
      "FROM",
      "WHERE",
      "AND",
      "OR",
      "NOT",
      "NULL",
      "IS",
      "IN",
      "AS",
      "ON",
      "JOIN",
      "INNER",
      "LEFT",
      "RIGHT",
      "FULL",
      "OUTER",
      "CROSS",
      "NATURAL",
      "USING",
      "ORDER",
      "BY",
      "GROUP",
      "HAVING",
      "UNION",
      "INTERSECT",
      "EXCEPT",
      "ALL",
      "DISTINCT",
      "INSERT",
      "INTO",
      "VALUES",
      "UPDATE",
      "SET",
      "DELETE",
      "CREATE",
      "TABLE",
      "INDEX",
      "DROP",
      "ALTER",
      "ADD",
      "COLUMN",
      "ASC",
      "DESC",
      "LIMIT",
      "OFFSET",
      "CASE",
      "WHEN",
      "THEN",
      "ELSE",
      "END",
      "BETWEEN",
      "LIKE",
      "ILIKE",
      "ESCAPE",
      "EXISTS",
      "TRUE",
      "FALSE",
      "CAST",
      "PRIMARY",
      "KEY",
      "DEFAULT",
      "UNIQUE",
      "REFERENCES",
      "WITH",
      "TOP",
      "COLLATE",
      "RETURNING",
      "ANY",
      "SOME",
      "CONSTRAINT",
      "FOREIGN",
      "CHECK",
      "NULLS",
      "FIRST",
      "LAST",
      "ONLY",
      "LATERAL",
      "RECURSIVE",
      "IF",
      "INTEGER",
      "INT",
      "SMALLINT",
      "BIGINT",
      "BOOLEAN",
      "VARCHAR",
      "CHAR",
      "CHARACTER",
      "FLOAT",
      "REAL",
      "DOUBLE",
      "PRECISION",
      "NUMERIC",
      "DECIMAL",
      "TIMESTAMP",
      "INTERVAL",
      "CURRENT_DATE",
      "CURRENT_TIME",
      "CURRENT_TIMESTAMP",
      "LOCALTIME",
      "LOCALTIMESTAMP",
      "CURRENT_USER",
      "SESSION_USER",
      "EXTRACT",
      "SIMILAR",
      "FETCH",
      "NEXT",
      "ROWS",
      "OVER",
      "PARTITION",
      "FILTER",
      "TEMP",
      "TEMPORARY",
      "LASTAUTOINC",
  };
  // Quotes make any word a name: KEY is reserved, "KEY" in double quotes is not.
  if (!t.Is(TokenKind::kIdentifier)) return false;
  for (std::string_view w : kWords)
    if (t.IsKeyword(w)) return true;
  return false;
}

// Words after a table name that end the table reference instead of naming
// an alias.
bool EndsTableReference(const Token& t) {
  // FOR and WINDOW stand here but not among the reserved words: after a table they begin a clause,
  // elsewhere they may be names.
  static constexpr std::string_view kWords[] = {
      "WHERE",  "INNER",   "LEFT",   "RIGHT",     "FULL",    "JOIN",  "ON",     "GROUP", "ORDER",  "UNION",
      "SET",    "VALUES",  "LIMIT",  "CROSS",     "NATURAL", "OUTER", "HAVING", "USING", "WINDOW", "RETURNING",
      "SELECT", "DEFAULT", "EXCEPT", "INTERSECT", "OFFSET",  "FETCH", "FOR",    "WITH",  "AS",
  };
  for (std::string_view w : kWords)
    if (t.IsKeyword(w)) return true;
  return false;
}

// GUID'{...}' or GUID'...' as a uuid literal; the text unchanged (and left
// for PostgreSQL to reject) when it is no GUID.
std::string UuidLiteral(std::string_view quoted) {
  // Taking two off the length drops both quotes, so the string must be terminated; GuidAt() passes
  // no other kind.
  std::string body(quoted.substr(1, quoted.size() - 2));
  // 38 is the 36 characters of a bare GUID plus two braces.
  if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
  if (!IsBareGuid(body)) return std::string(quoted) + "::uuid";
  return "'" + Lower(body) + "'::uuid";
}

// The name a (quoted) identifier token stands for.
std::string NameOf(const Token& t) {
  if (!t.Is(TokenKind::kQuotedIdentifier)) return std::string(t.text);
  // An unterminated name has no closing quote to drop, so it loses one character instead of two.
  std::string_view body = t.text.substr(1, t.text.size() - (t.unterminated ? 1 : 2));
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    out.push_back(body[i]);
    // A doubled quote stands for one: the body a""b gives a"b.
    if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"') ++i;
  }
  return out;
}

bool IsName(const Token& t) { return t.Is(TokenKind::kIdentifier) || t.Is(TokenKind::kQuotedIdentifier); }

// Maps one type word, compared in any case, to PostgreSQL's name for it. A word not listed comes
// back as written, for PostgreSQL to judge. *integer becomes true for "integer" and "int" alone;
// ColumnOrConstraint() uses it to decide whether a primary key gets generated values, so a
// smallint or bigint key gets none.
std::string MapDeclaredType(std::string_view type, bool* integer) {
  const std::string t = Lower(type);
  *integer = t == "integer" || t == "int";
  if (*integer) return "integer";
  if (t == "smallint") return "smallint";
  if (t == "varchar") return "varchar";
  if (t == "char") return "char";
  if (t == "bigint" || t == "largeint") return "bigint";
  if (t == "boolean" || t == "bool") return "boolean";
  if (t == "text" || t == "memo" || t == "clob") return "text";
  if (t == "float" || t == "double" || t == "real") return "double precision";
  if (t == "currency" || t == "money") return "money";
  if (t == "date") return "date";
  if (t == "time") return "time";
  if (t == "datetime" || t == "timestamp") return "timestamp";
  if (t == "guid") return "uuid";
  if (t == "blob") return "bytea";
  return std::string(type);
}

// PostgreSQL's side of the shared walk, plus names, parameters, LIKE and
// the catalogue statements.
class Translator : public DialectRewriter {
 public:
  // Keeps a reference to the catalogue, which must outlive the Translator.
  Translator(std::string_view sql, const PgCatalogue& catalogue) : DialectRewriter(sql), catalogue_(catalogue) {
    for (std::size_t i = 0; i < catalogue_.tables.size(); ++i) {
      // emplace() keeps the first of two tables whose names differ just in case.
      tables_.emplace(Lower(catalogue_.tables[i].name), i);
    }
  }

  PgStatement Run() {
    PgStatement out;
    const std::size_t first = NextSignificant(kNone);
    if (KeywordAt(first, "CREATE") || KeywordAt(first, "ALTER") || KeywordAt(first, "DROP") ||
        KeywordAt(first, "TRUNCATE") || KeywordAt(first, "COMMENT") || KeywordAt(first, "GRANT")) {
      // Set before the paths part, so each return below carries it.
      out.changes_catalogue = true;
    }
    if (KeywordAt(first, "CREATE")) {
      std::size_t what = NextSignificant(first);
      if (KeywordAt(what, "UNIQUE")) what = NextSignificant(what);
      if (KeywordAt(what, "TABLE")) {
        CreateTable(what, out);
        // The table goes last: CreateTable() may already have added CREATE SEQUENCE statements,
        // and the table's defaults name those sequences.
        out.sql.push_back(Apply());
        out.parameters = std::move(parameters_);
        return out;
      }
      if (KeywordAt(what, "INDEX")) {
        CreateIndex(what);
        out.sql.push_back(Apply());
        return out;
      }
    }
    // Must come before the walk: it sizes roles_, which NameAt() indexes by token, and an alias
    // may be used in the select list before the FROM that declares it.
    FindTableReferences();
    if (KeywordAt(first, "INSERT")) InsertTarget(first, out);
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const Token& t = tokens_[i];
      if (t.IsTrivia() || Consumed(i)) continue;
      if (t.Is(TokenKind::kParameter)) {
        // Numbers follow first use, ignoring case: "a = :B AND b = :A AND c = :b" gives $1, $2, $1
        // with the parameters B, A.
        Replace(i, i, "$" + std::to_string(ParameterNumber(t.text.substr(1))));
      } else if (t.IsKeyword("GUID") && GuidAt(i)) {
        continue;  // a GUID literal, rewritten; otherwise GUID may be a name
      } else if (t.IsKeyword("SELECT")) {
        // A TOP parameter takes its number here although it is written last: "SELECT TOP :N * FROM
        // t WHERE a = :X" becomes "SELECT * FROM t WHERE a = $2 LIMIT $1" when the catalogue knows
        // neither t nor a.
        SelectAt(i);
      } else if (t.IsKeyword("LIKE")) {
        LikeAt(i);
      } else if (IsName(t)) {
        NameAt(i);
      }
    }
    out.sql.push_back(Apply());
    out.parameters = std::move(parameters_);
    return out;
  }

 private:
  // What the first pass found out about a token. With kNone, NameAt() must decide from the
  // neighbouring tokens and the catalogue.
  enum class Role : std::uint8_t { kNone, kTable, kTableAlias, kColumnAlias };

  std::string GuidLiteral(std::string_view quoted) override { return UuidLiteral(quoted); }
  // PostgreSQL's lastval() returns the value this session last drew from any sequence, which
  // covers both kinds of generated key that CREATE TABLE sets up here. It fails if the session has
  // drawn none.
  std::string LastInsertedKey() override { return "lastval()"; }
  std::string AliasName(std::string_view name) override { return QuotePgName(name); }
  std::string RowCountText(std::size_t k) override { return ValueText(k); }
  std::string StartRowOffsetText(std::size_t k) override {
    // A whole number is worked out at once: start row 11 gives OFFSET 10. For TOP 10,:P with :P as
    // the first parameter, the text is GREATEST(($1) - 1, 0).
    if (tokens_[k].Is(TokenKind::kNumber)) {
      if (const auto offset = OffsetOfStartRow(tokens_[k].text)) return std::to_string(*offset);
    }
    // PostgreSQL refuses a negative OFFSET: start rows below 1 start at the first.
    return "GREATEST((" + ValueText(k) + ") - 1, 0)";
  }

  bool OperatorAt(std::size_t i, std::string_view op) const {
    return KindAt(i, TokenKind::kOperator) && tokens_[i].text == op;
  }
  // Returns the parameter's number, counted from 1, and adds a new name at the end. Entries must
  // not be moved or removed, because numbers already written into the text refer to their
  // positions.
  int ParameterNumber(std::string_view name) {
    for (std::size_t k = 0; k < parameters_.size(); ++k)
      if (EqualsIgnoreCase(parameters_[k], name)) return static_cast<int>(k + 1);
    parameters_.emplace_back(name);
    return static_cast<int>(parameters_.size());
  }

  // The result points into catalogue_.tables. scope_ and aliases_ keep such pointers, so the
  // catalogue must not change while the translation runs.
  const PgCatalogue::Table* FindTable(std::string_view name) const {
    auto it = tables_.find(Lower(name));
    return it == tables_.end() ? nullptr : &catalogue_.tables[it->second];
  }
  static const std::string* FindColumn(const PgCatalogue::Table& table, std::string_view name) {
    for (const auto& c : table.columns)
      if (EqualsIgnoreCase(c, name)) return &c;
    return nullptr;
  }

  // Marks the table references of the statement (after FROM, JOIN, INTO,
  // UPDATE, TABLE and the commas of a FROM list), their aliases, and the
  // column aliases after AS.
  void FindTableReferences() {
    roles_.assign(tokens_.size(), Role::kNone);
    std::vector<bool> cast_parens;  // per open "(": whether CAST opened it
    bool in_from = false;
    for (std::size_t i = NextSignificant(kNone); i != kNone; i = NextSignificant(i)) {
      const Token& t = tokens_[i];
      if (t.Is(TokenKind::kLeftParen)) {
        // In CAST(a AS integer) the word after AS is a type, which must not be recorded as a
        // column alias.
        cast_parens.push_back(KeywordAt(PrevSignificant(i), "CAST"));
        // Commas inside parentheses separate arguments or columns, not tables.
        in_from = false;
        continue;
      }
      if (t.Is(TokenKind::kRightParen)) {
        // A stray ")" must not pop an empty list.
        if (!cast_parens.empty()) cast_parens.pop_back();
        in_from = false;
        continue;
      }
      // In "FROM a x, b y" the comma arrives with in_from still set, so b is handled as if it
      // followed FROM.
      const bool list_comma = t.Is(TokenKind::kComma) && in_from;
      if (t.IsKeyword("FROM") || t.IsKeyword("JOIN") || t.IsKeyword("INTO") || t.IsKeyword("UPDATE") ||
          t.IsKeyword("TABLE") || list_comma) {
        const bool from_list = t.IsKeyword("FROM") || list_comma;
        in_from = false;
        std::size_t name = NextSignificant(i);
        if (KeywordAt(name, "ONLY")) name = NextSignificant(name);
        if (name == kNone || !IsName(tokens_[name]) || IsReservedWord(tokens_[name])) continue;
        // Set after a table name has been found, and just for FROM and its commas: JOIN, INTO,
        // UPDATE and TABLE open no list.
        in_from = from_list;
        roles_[name] = Role::kTable;
        const PgCatalogue::Table* table = FindTable(NameOf(tokens_[name]));
        // Tables of subqueries land in the same list as those of the outer statement, in the order
        // they are written.
        if (table) scope_.push_back(table);
        std::size_t alias = NextSignificant(name);
        if (KeywordAt(alias, "AS")) alias = NextSignificant(alias);
        // Without these tests the SET of "UPDATE t SET" would be taken for an alias of t.
        if (alias != kNone && IsName(tokens_[alias]) && !EndsTableReference(tokens_[alias]) &&
            !IsReservedWord(tokens_[alias])) {
          roles_[alias] = Role::kTableAlias;
          if (table) aliases_.emplace(Lower(NameOf(tokens_[alias])), table);
          // Recorded even when the catalogue lacks the table, so that NameAt() leaves the alias
          // alone as a qualifier.
          table_aliases_.insert_or_assign(Lower(NameOf(tokens_[alias])), true);
        }
        continue;
      }
      if (t.IsKeyword("WHERE") || t.IsKeyword("GROUP") || t.IsKeyword("ORDER") || t.IsKeyword("SET") ||
          t.IsKeyword("ON") || t.IsKeyword("UNION")) {
        // In "FROM t ORDER BY a, b" the comma would otherwise make b a table.
        in_from = false;
      }
      if (t.IsKeyword("AS") && (cast_parens.empty() || !cast_parens.back())) {
        const std::size_t alias = NextSignificant(i);
        // In "FROM t AS x" the alias was already marked when FROM was handled; the role test keeps
        // it from becoming a column alias.
        if (alias != kNone && IsName(tokens_[alias]) && roles_[alias] == Role::kNone) {
          roles_[alias] = Role::kColumnAlias;
          // The first spelling is kept: after "AS Total", a later TOTAL that names no column in
          // scope is written as "Total", which PostgreSQL requires to match.
          column_aliases_.emplace(Lower(NameOf(tokens_[alias])), NameOf(tokens_[alias]));
        }
      }
    }
  }

  // INSERT INTO table [(columns)]: the table and columns in catalogue spelling.
  void InsertTarget(std::size_t insert, PgStatement& out) {
    // Fills `out` and makes no edits; the names in the text are rewritten by the walk that
    // follows.
    const std::size_t into = NextSignificant(insert);
    const std::size_t name = NextSignificant(into);
    if (!KeywordAt(into, "INTO") || name == kNone || !IsName(tokens_[name])) return;
    const PgCatalogue::Table* table = FindTable(NameOf(tokens_[name]));
    if (!table) return;
    out.insert_table = table->name;
    if (!KindAt(NextSignificant(name), TokenKind::kLeftParen)) return;
    for (std::size_t k = NextSignificant(NextSignificant(name)); k != kNone; k = NextSignificant(k)) {
      if (tokens_[k].Is(TokenKind::kRightParen)) break;
      if (!IsName(tokens_[k])) continue;
      const std::string* column = FindColumn(*table, NameOf(tokens_[k]));
      // An unknown column keeps its own spelling instead of being dropped, so the list matches the
      // statement in length and order.
      out.insert_columns.push_back(column ? *column : NameOf(tokens_[k]));
    }
  }

  // x LIKE p -> (x)::text ILIKE p: the dialect's LIKE ignores ASCII case and
  // takes a value of any type (a number matches as its text).
  void LikeAt(std::size_t i) {
    // With Name in the catalogue, "u.Name LIKE :P" becomes (u."Name")::text ILIKE $1. The operand
    // stands before the keyword and has already been walked, so it is wrapped by insertions, which
    // do not move consumed_.
    Replace(i, i, "ILIKE");
    std::size_t name = PrevSignificant(i);
    if (KeywordAt(name, "NOT")) name = PrevSignificant(name);
    // When the left side does not end in a name, as with a function call, just the keyword
    // changes.
    if (name == kNone || !IsName(tokens_[name]) || IsReservedWord(tokens_[name])) return;
    std::size_t start = name;
    const std::size_t dot = PrevSignificant(name);
    if (KindAt(dot, TokenKind::kDot) && PrevSignificant(dot) != kNone && IsName(tokens_[PrevSignificant(dot)]))
      start = PrevSignificant(dot);
    Insert(tokens_[start].offset, "(");
    Insert(tokens_[name].end(), ")::text");
  }

  // Settles a name by its role and neighbours first and by the catalogue last, so the order of the
  // tests matters. PostgreSQL folds unquoted names to lower case, hence the quotes around each
  // catalogue spelling. A name that nothing matches stays as written.
  void NameAt(std::size_t i) {
    const Token& t = tokens_[i];
    const bool quoted = t.Is(TokenKind::kQuotedIdentifier);
    if (!quoted && IsReservedWord(t)) return;
    const std::string name = NameOf(t);
    const std::size_t prev = PrevSignificant(i);
    const std::size_t next = NextSignificant(i);
    switch (roles_[i]) {
      case Role::kTable:
        if (const auto* table = FindTable(name)) Replace(i, i, QuotePgName(table->name));
        return;
      // Left as written here and where it qualifies a column, so both places fold alike.
      case Role::kTableAlias: return;
      case Role::kColumnAlias: Replace(i, i, QuotePgName(name)); return;
      case Role::kNone: break;
    }
    if (OperatorAt(prev, "::")) return;                       // a type name
    if (!quoted && KindAt(next, TokenKind::kString)) return;  // DATE '2024-01-01'
    if (KindAt(next, TokenKind::kDot)) {                      // a qualifier
      // Tested before the catalogue, because an alias hides a table of the same name.
      if (table_aliases_.count(Lower(name))) return;
      if (auto it = column_aliases_.find(Lower(name)); it != column_aliases_.end()) {
        Replace(i, i, QuotePgName(it->second));  // a subquery's alias after AS
        return;
      }
      if (const auto* table = FindTable(name)) Replace(i, i, QuotePgName(table->name));
      return;
    }
    if (!quoted && KindAt(next, TokenKind::kLeftParen)) return;  // a function
    if (KindAt(prev, TokenKind::kDot)) {                         // a qualified column
      const std::size_t qualifier = PrevSignificant(prev);
      const PgCatalogue::Table* table = nullptr;
      if (qualifier != kNone && IsName(tokens_[qualifier])) {
        const std::string q = Lower(NameOf(tokens_[qualifier]));
        auto it = aliases_.find(q);
        // The qualifier may be an alias or the table's own name; the alias is tried first.
        table = it != aliases_.end() ? it->second : FindTable(q);
      }
      if (table) {
        if (const std::string* column = FindColumn(*table, name)) Replace(i, i, QuotePgName(*column));
        // The table is known, so a column it lacks must not take its spelling from another table.
        return;
      }
      // A subquery's alias: its columns are those of the tables below.
    }
    // The first table in scope with such a column supplies the spelling; no qualifier is added to
    // the text.
    for (const auto* table : scope_) {
      if (const std::string* column = FindColumn(*table, name)) {
        Replace(i, i, QuotePgName(*column));
        return;
      }
    }
    if (auto it = column_aliases_.find(Lower(name)); it != column_aliases_.end()) {
      Replace(i, i, QuotePgName(it->second));
      return;
    }
    // Last resort for a column whose table was not recorded in scope_: the catalogue is searched
    // in its own order.
    for (const auto& table : catalogue_.tables) {
      if (const std::string* column = FindColumn(table, name)) {
        Replace(i, i, QuotePgName(*column));
        return;
      }
    }
  }

  // Numbers a parameter on its first use, so the order of calls decides the numbers.
  std::string ValueText(std::size_t k) {
    if (tokens_[k].Is(TokenKind::kParameter)) return "$" + std::to_string(ParameterNumber(tokens_[k].text.substr(1)));
    return std::string(tokens_[k].text);
  }

  // CREATE TABLE [IF NOT EXISTS] name (column type ..., constraint (...)).
  void CreateTable(std::size_t table_keyword, PgStatement& out) {
    std::size_t name = NextSignificant(table_keyword);
    // Three steps lead from IF over NOT and EXISTS to the name.
    if (KeywordAt(name, "IF")) name = NextSignificant(NextSignificant(NextSignificant(name)));
    if (name == kNone || !IsName(tokens_[name])) return;
    const std::string table = NameOf(tokens_[name]);
    // A new table has no catalogue entry to follow: the spelling written here is quoted and so
    // becomes its exact name.
    Replace(name, name, QuotePgName(table));
    const std::size_t open = NextSignificant(name);
    if (!KindAt(open, TokenKind::kLeftParen)) return;
    std::size_t k = open;
    // At the top of the loop k is the "(" or "," before the next element. The closing ")" or the
    // end of the text stops the loop.
    while (k != kNone) {
      const std::size_t start = NextSignificant(k);
      if (start == kNone) return;
      k = ColumnOrConstraint(start, table, out);
      if (!KindAt(k, TokenKind::kComma)) return;
    }
  }

  // One element of a CREATE TABLE list from token `start`; returns the ","
  // or ")" that ends it.
  std::size_t ColumnOrConstraint(std::size_t start, const std::string& table, PgStatement& out) {
    const Token& first = tokens_[start];
    // These elements have neither a column name nor a type; the names in their parentheses are
    // quoted by the scan below instead.
    const bool constraint = first.IsKeyword("PRIMARY") || first.IsKeyword("UNIQUE") || first.IsKeyword("CONSTRAINT") ||
                            first.IsKeyword("FOREIGN") || first.IsKeyword("CHECK");
    std::string column;
    std::size_t type = kNone;
    bool integer = false;
    if (!constraint && IsName(first)) {
      column = NameOf(first);
      Replace(start, start, QuotePgName(column));
      type = NextSignificant(start);
      if (type != kNone && tokens_[type].Is(TokenKind::kIdentifier)) {
        const std::string mapped = MapDeclaredType(tokens_[type].text, &integer);
        // VARCHAR without a size: the embedded engine's default size.
        const bool sized = KindAt(NextSignificant(type), TokenKind::kLeftParen);
        const std::string lower = Lower(tokens_[type].text);
        // NAME VARCHAR becomes "NAME" varchar(255), while VARCHAR(40) keeps its own size. CHAR
        // needs the size as well, because PostgreSQL reads a bare char as a single character.
        Replace(type, type, !sized && (lower == "varchar" || lower == "char") ? mapped + "(255)" : mapped);
      } else {
        type = kNone;
      }
    }
    // The type's "(n)" or "(p,s)" belongs to it.
    std::size_t type_end = kNone;
    std::size_t k = start;
    if (type != kNone) {
      k = type;
      // The byte after the type, moved past its size if it has one, is where a default or identity
      // clause is inserted.
      type_end = tokens_[type].end();
      const std::size_t open = NextSignificant(type);
      if (KindAt(open, TokenKind::kLeftParen)) {
        std::size_t close = open;
        while (close != kNone && !tokens_[close].Is(TokenKind::kRightParen)) close = NextSignificant(close);
        // If the parenthesis is not closed, k stays on the type and the scan below starts from
        // there.
        if (close != kNone) {
          type_end = tokens_[close].end();
          k = close;
        }
      }
    }
    bool primary_key = false;
    std::size_t autoincrement = kNone;
    int depth = 0;
    // Scans to the comma or parenthesis that ends this element. Depth keeps the comma of PRIMARY
    // KEY (a, b) or DECIMAL-like defaults in parentheses from ending it early.
    for (k = NextSignificant(k); k != kNone; k = NextSignificant(k)) {
      const Token& t = tokens_[k];
      if (t.Is(TokenKind::kLeftParen)) {
        ++depth;
      } else if (t.Is(TokenKind::kRightParen)) {
        if (depth == 0) break;
        --depth;
      } else if (t.Is(TokenKind::kComma) && depth == 0) {
        break;
      } else if (t.IsKeyword("PRIMARY")) {
        primary_key = true;
      } else if (t.IsKeyword("AUTOINCREMENT")) {
        autoincrement = k;
      } else if (constraint && IsName(t) && depth > 0 && !IsReservedWord(t)) {
        // CREATE TABLE quotes its columns as written, so the constraint must quote them too:
        // PRIMARY KEY (ID) becomes PRIMARY KEY ("ID"). Unquoted, it would look for a column id.
        Replace(k, k, QuotePgName(NameOf(t)));
      }
    }
    if (integer && primary_key && type_end != kNone) {
      if (autoincrement != kNone) {
        // BY DEFAULT lets an INSERT give its own key value, which GENERATED ALWAYS would refuse.
        Insert(type_end, " GENERATED BY DEFAULT AS IDENTITY");
      } else {
        // For column ID of table Item the sequence is "Item_ID_key". It is quoted as a name and
        // then again as text, because nextval() reads its argument as an identifier and would fold
        // an unquoted one to lower case.
        const std::string sequence = QuotePgName(table + "_" + column + "_key");
        // If a sequence of this name exists, it is kept and goes on counting from where it stands.
        out.sql.push_back("CREATE SEQUENCE IF NOT EXISTS " + sequence);
        Insert(type_end, " DEFAULT nextval(" + QuoteText(sequence) + ")");
      }
    }
    if (autoincrement != kNone) {
      std::size_t begin = tokens_[autoincrement].offset;
      // Takes the blank before the word along with it. That blank may start at type_end, where the
      // identity clause goes in; Apply() puts an insertion before an erasure at the same byte, so
      // both take effect.
      if (autoincrement > 0 && tokens_[autoincrement - 1].Is(TokenKind::kWhitespace))
        begin = tokens_[autoincrement - 1].offset;
      Erase(begin, tokens_[autoincrement].end());
    }
    // May be kNone when the text ends inside the element; CreateTable() then stops.
    return k;
  }

  // CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON table (columns).
  void CreateIndex(std::size_t index_keyword) {
    std::size_t name = NextSignificant(index_keyword);
    if (KeywordAt(name, "IF")) name = NextSignificant(NextSignificant(NextSignificant(name)));
    // An index without a name, as in CREATE INDEX ON t (a), is left as written.
    if (name == kNone || !IsName(tokens_[name]) || tokens_[name].IsKeyword("ON")) return;
    Replace(name, name, QuotePgName(NameOf(tokens_[name])));
    const std::size_t on = NextSignificant(name);
    const std::size_t table_at = NextSignificant(on);
    if (!KeywordAt(on, "ON") || table_at == kNone || !IsName(tokens_[table_at])) return;
    const PgCatalogue::Table* table = FindTable(NameOf(tokens_[table_at]));
    // A table the catalogue lacks is still quoted, in the spelling of the statement.
    Replace(table_at, table_at, QuotePgName(table ? table->name : NameOf(tokens_[table_at])));
    for (std::size_t k = NextSignificant(table_at); k != kNone; k = NextSignificant(k)) {
      const Token& t = tokens_[k];
      // ASC and DESC are reserved words and so stay unquoted.
      if (!IsName(t) || IsReservedWord(t)) continue;
      const std::string* column = table ? FindColumn(*table, NameOf(t)) : nullptr;
      Replace(k, k, QuotePgName(column ? *column : NameOf(t)));
    }
  }

  const PgCatalogue& catalogue_;
  std::unordered_map<std::string, std::size_t> tables_;  // lower-case name -> index
  // One entry per token, at the same index as in tokens_.
  std::vector<Role> roles_;
  // Catalogue tables the statement refers to, in order of appearance; a table used twice is listed
  // twice.
  std::vector<const PgCatalogue::Table*> scope_;
  // Lower-case alias to its table, for tables the catalogue knows.
  std::unordered_map<std::string, const PgCatalogue::Table*> aliases_;
  // Lower-case aliases of known and unknown tables alike; just the presence of the key counts.
  std::unordered_map<std::string, bool> table_aliases_;
  // Lower-case alias to the spelling of its first declaration.
  std::unordered_map<std::string, std::string> column_aliases_;
  // Names in number order: entry 0 is $1. Run() moves the list into its result.
  std::vector<std::string> parameters_;
};

}  // namespace

std::string QuotePgName(std::string_view name) { return QuoteName(name); }

// Each call builds a new Translator, so the parameter numbers of every statement start again at
// $1.
PgStatement TranslateForPostgres(std::string_view statement, const PgCatalogue& catalogue) {
  return Translator(statement, catalogue).Run();
}

}  // namespace vlqz::sql
