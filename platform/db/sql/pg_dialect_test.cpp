/*
 * Checks the translated SQL as text, without a database: each test hands statements and one shared
 * constant catalogue to TranslateForPostgres and compares the resulting strings in full, so
 * spacing and quoting count too. Statements that give a single string and leave the catalogue
 * alone share one table of cases. INSERT, CREATE TABLE and CREATE INDEX have tests of their own,
 * which also look at the fields that describe the statement. Nothing is written back to the
 * catalogue, so a table created in one test is unknown to the next and the tests can run in any
 * order.
 */
#include "platform/db/sql/pg_dialect.h"

#include <gtest/gtest.h>

namespace vlqz::sql {
namespace {

using Strings = std::vector<std::string>;

// Two tables share a column name in different cases (EMAIL, Email), and a
// table and a column share one (category.Category).
const PgCatalogue kCatalogue = {{
    {"Item", {"Itemref", "Barcode", "Type", "Notes"}},
    {"hetype", {"Type", "Description", "Category"}},
    {"category", {"Category", "Description"}},
    {"Name2", {"NameCounter", "EMAIL"}},
    {"CONTACTS", {"ContactsCounter", "Email", "Person", "Position"}},
    {"Hooks", {"Id", "APIKey", "URL"}},
}};

// One row of the table below. Rows are brace-initialised by position, so the order of the members
// must match the rows.
struct Case {
  const char* name;
  const char* in;
  const char* out;
  // Names without their colon, the entry at index 0 being $1. An empty list asserts that the
  // statement takes no parameters.
  Strings parameters;
};

// Start rows count from 1 and OFFSET from 0, so TOP 2,10 gives LIMIT 2 OFFSET 9. With a parameter
// the subtraction has to happen in the SQL, and GREATEST keeps a start row of 0 from producing -1,
// which PostgreSQL rejects as an OFFSET.
TEST(PgDialect, TranslatesOneStatement) {
  // The order of kCatalogue matters to the case "a qualifier picks the table". Name2 with EMAIL is
  // listed before CONTACTS with Email, yet the bare email must become "Email", because the
  // statement names CONTACTS first. Swapping the two tables would let a plain search in catalogue
  // order pass as well.
  const Case cases[] = {
      {"names take the catalogue spelling, aliases the written one",
       "SELECT itemref AS ID FROM item",
       "SELECT \"Itemref\" AS \"ID\" FROM \"Item\"",
       {}},
      {"qualified through table aliases",
       "SELECT I.barcode, T.description FROM Item I INNER JOIN hetype T ON T.type = I.type",
       "SELECT I.\"Barcode\", T.\"Description\" FROM \"Item\" I INNER JOIN \"hetype\" T ON T.\"Type\" = I.\"Type\"",
       {}},
      {"qualified through table names",
       "SELECT category.description FROM Category",
       "SELECT \"category\".\"Description\" FROM \"category\"",
       {}},
      {"an unqualified column is looked up in the statement's tables first",
       "SELECT email FROM name2",
       "SELECT \"EMAIL\" FROM \"Name2\"",
       {}},
      {"a qualifier picks the table",
       "SELECT C.email, email FROM \"contacts\" C INNER JOIN Name2 ON person = 1",
       "SELECT C.\"Email\", \"Email\" FROM \"CONTACTS\" C INNER JOIN \"Name2\" ON \"Person\" = 1",
       {}},
      {"parameters by first appearance, ignoring case",
       "SELECT * FROM Item WHERE Itemref = :ID OR Barcode = :id OR Notes = :Other",
       "SELECT * FROM \"Item\" WHERE \"Itemref\" = $1 OR \"Barcode\" = $1 OR \"Notes\" = $2",
       {"ID", "Other"}},
      {"GUID literals, braced or not",
       "SELECT 1 FROM Hooks WHERE APIKey = GUID'{6F9619FF-8B86-D011-B42D-00C04FC964FF}' OR "
       "APIKey = GUID'6f9619ff-8b86-d011-b42d-00c04fc964ff'",
       "SELECT 1 FROM \"Hooks\" WHERE \"APIKey\" = '6f9619ff-8b86-d011-b42d-00c04fc964ff'::uuid OR "
       "\"APIKey\" = '6f9619ff-8b86-d011-b42d-00c04fc964ff'::uuid",
       {}},
      {"LASTAUTOINC in a subquery",
       "SELECT * FROM item WHERE itemref = (SELECT LASTAUTOINC FROM #dummy)",
       "SELECT * FROM \"Item\" WHERE \"Itemref\" = (SELECT lastval())",
       {}},
      {"LASTAUTOINC alone keeps its column name",
       "select lastautoinc from #DUMMY",
       "SELECT lastval() AS \"lastautoinc\"",
       {}},
      {"TOP count and start row",
       "SELECT TOP 2,10 * FROM (SELECT Itemref FROM Item) AS Q ORDER BY Q.itemref",
       "SELECT * FROM (SELECT \"Itemref\" FROM \"Item\") AS \"Q\" ORDER BY \"Q\".\"Itemref\" LIMIT 2 OFFSET 9",
       {}},
      {"TOP from parameters",
       "SELECT TOP :N,:S * FROM Item;",
       "SELECT * FROM \"Item\" LIMIT $1 OFFSET GREATEST(($2) - 1, 0);",
       {"N", "S"}},
      {"functions, keywords, strings and comments stay",
       "SELECT count(*) AS N, upper(barcode), 'itemref' FROM Item WHERE Notes IS NOT NULL -- itemref",
       "SELECT count(*) AS \"N\", upper(\"Barcode\"), 'itemref' FROM \"Item\" WHERE \"Notes\" IS NOT NULL -- itemref",
       {}},
      {"unknown names stay as written",
       "SELECT Nope, \"Missing\" FROM \"NoTable\"",
       "SELECT Nope, \"Missing\" FROM \"NoTable\"",
       {}},
      {"casts keep their type names",
       "SELECT CAST(itemref AS TEXT) AS T, notes::text FROM Item",
       "SELECT CAST(\"Itemref\" AS TEXT) AS \"T\", \"Notes\"::text FROM \"Item\"",
       {}},
      {"column aliases referenced later",
       "SELECT Itemref AS MyRef FROM Item ORDER BY myref",
       "SELECT \"Itemref\" AS \"MyRef\" FROM \"Item\" ORDER BY \"MyRef\"",
       {}},
      {"update",
       "UPDATE item SET barcode = :B WHERE itemref = :ID",
       "UPDATE \"Item\" SET \"Barcode\" = $1 WHERE \"Itemref\" = $2",
       {"B", "ID"}},
      {"TRUE and FALSE are PostgreSQL's",
       "SELECT * FROM Item WHERE Type = 1 AND TRUE",
       "SELECT * FROM \"Item\" WHERE \"Type\" = 1 AND TRUE",
       {}},
      {"LIKE ignores case and matches numbers by their text",
       "SELECT * FROM (SELECT Itemref AS ID FROM Item) AS Q WHERE Q.\"ID\" LIKE :p AND barcode NOT LIKE 'x%'",
       "SELECT * FROM (SELECT \"Itemref\" AS \"ID\" FROM \"Item\") AS \"Q\" WHERE (\"Q\".\"ID\")::text ILIKE $1"
       " AND (\"Barcode\")::text NOT ILIKE 'x%'",
       {"p"}},
      {"a doubled quote in a quoted name", "SELECT \"a\"\"b\" FROM Item", "SELECT \"a\"\"b\" FROM \"Item\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PgStatement s = TranslateForPostgres(c.in, kCatalogue);
    // Fatal, unlike the checks after it, since sql[0] must not be read from an empty vector. A
    // failure here ends the test and skips the remaining cases, while a failed EXPECT goes on to
    // the next one.
    ASSERT_EQ(s.sql.size(), 1u);
    EXPECT_EQ(s.sql[0], c.out);
    EXPECT_EQ(s.parameters, c.parameters);
    EXPECT_FALSE(s.changes_catalogue);
  }
}

TEST(PgDialect, InsertNamesItsTableAndColumns) {
  const PgStatement listed = TranslateForPostgres("INSERT INTO item (barcode, ITEMREF) VALUES (:B, 7)", kCatalogue);
  // Only :B takes a number and the literal 7 stays in place, so $n follows the parameters and not
  // the column positions.
  EXPECT_EQ(listed.sql, Strings{"INSERT INTO \"Item\" (\"Barcode\", \"Itemref\") VALUES ($1, 7)"});
  EXPECT_EQ(listed.insert_table, "Item");
  // The columns keep the order of the statement, which pairs them with VALUES; the catalogue has
  // Itemref before Barcode.
  EXPECT_EQ(listed.insert_columns, (Strings{"Barcode", "Itemref"}));
  const PgStatement all = TranslateForPostgres("insert into HETYPE values (1, 'x', 2)", kCatalogue);
  EXPECT_EQ(all.insert_table, "hetype");
  EXPECT_TRUE(all.insert_columns.empty());
  // An empty insert_table is what tells other statements from an INSERT, since insert_columns is
  // also empty for an INSERT without a column list.
  EXPECT_TRUE(TranslateForPostgres("UPDATE Item SET Type = 1", kCatalogue).insert_table.empty());
}

TEST(PgDialect, CreateTableMapsDeclaredTypesAndKeys) {
  const PgStatement identity = TranslateForPostgres(
      "CREATE TABLE Kinds (Id INTEGER PRIMARY KEY AUTOINCREMENT, V VARCHAR(40), N NUMERIC(10,2), G GUID,"
      " D DATETIME, M MEMO, C CURRENCY, F FLOAT, BL BLOB, S VARCHAR)",
      kCatalogue);
  EXPECT_TRUE(identity.changes_catalogue);
  // BY DEFAULT lets an insert supply its own Id, which GENERATED ALWAYS would refuse. A VARCHAR
  // without a length becomes varchar(255), while a declared length or precision is carried over,
  // as in varchar(40) and NUMERIC(10,2).
  EXPECT_EQ(identity.sql, Strings{"CREATE TABLE \"Kinds\" (\"Id\" integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
                                  " \"V\" varchar(40), \"N\" NUMERIC(10,2), \"G\" uuid, \"D\" timestamp, \"M\" text,"
                                  " \"C\" money, \"F\" double precision, \"BL\" bytea, \"S\" varchar(255))"});

  // A plain integer key draws its default from a sequence of its own.
  const PgStatement plain =
      TranslateForPostgres("CREATE TABLE T (K INTEGER PRIMARY KEY, B BOOLEAN NOT NULL DEFAULT FALSE)", kCatalogue);
  // The order of the two strings is part of the check, because the column default refers to the
  // sequence and PostgreSQL looks it up when the table is created. The double quotes inside the
  // nextval string are needed too: without them the name would fold to t_k_key and miss the
  // sequence.
  EXPECT_EQ(plain.sql, (Strings{"CREATE SEQUENCE IF NOT EXISTS \"T_K_key\"",
                                "CREATE TABLE \"T\" (\"K\" integer DEFAULT nextval('\"T_K_key\"') PRIMARY KEY,"
                                " \"B\" boolean NOT NULL DEFAULT FALSE)"}));
}

TEST(PgDialect, CreateIndexQuotesItsNameAndResolvesTheTable) {
  const PgStatement known = TranslateForPostgres("CREATE INDEX ByApiKey ON hooks (apikey, url)", kCatalogue);
  EXPECT_TRUE(known.changes_catalogue);
  EXPECT_EQ(known.sql, Strings{"CREATE INDEX \"ByApiKey\" ON \"Hooks\" (\"APIKey\", \"URL\")"});
  // NewTable is not in the catalogue, yet it and its column are quoted as written instead of being
  // left bare. This matches how CREATE TABLE quotes new names; unquoted, PostgreSQL would look for
  // newtable.
  const PgStatement unknown = TranslateForPostgres("CREATE INDEX Other ON NewTable (A)", kCatalogue);
  EXPECT_EQ(unknown.sql, Strings{"CREATE INDEX \"Other\" ON \"NewTable\" (\"A\")"});
}

}  // namespace
}  // namespace vlqz::sql
