/*
 * Checks how PostgreSQL values are turned into the data layer's values and back, with no server
 * involved. Date and time texts become day counts, column type OIDs become field types with sizes,
 * and values become statement parameters. The last test joins the reading steps: it builds a
 * one-row result in memory with libpq, maps the column OIDs to fields and reads the texts into a
 * data set. The tests share no state; the first three walk a table of cases and trace the current
 * one, so a failure tells which case broke.
 */
#include "platform/db/postgres/pg_values.h"

#include <gtest/gtest.h>

#include <cstring>

#include "data/datetime.h"

namespace vlqz::db::postgres {
namespace {

using data::TFieldType;
using data::Value;

TEST(PgValues, DateTimeTextsReadAsDayCounts) {
  // A leap day, so that the refusal of 2024-02-30 below shows the day is checked against the
  // calendar and not just for its digits.
  const double day = data::EncodeDate(2024, 2, 29);
  // The last argument counts milliseconds: the fraction .25 pairs with 250 and .5 with 500, so a
  // fraction is scaled, not read as a plain number.
  const double time = data::EncodeTime(13, 45, 30, 0);
  struct Case {
    const char* text;
    // Empty for a text that must be refused, such as infinity or a time without seconds.
    std::optional<double> days;
  };
  const Case cases[] = {
      {"2024-02-29", day},
      {"13:45:30", time},
      {"13:45:30.25", data::EncodeTime(13, 45, 30, 250)},
      {"2024-02-29 13:45:30", day + time},
      {"2024-02-29 13:45:30+01", day + time},  // timestamptz: the wall-clock time
      {"2024-02-29 13:45:30.5-05:30", day + data::EncodeTime(13, 45, 30, 500)},
      {"2024-02-30", std::nullopt},
      {"infinity", std::nullopt},
      {"2024-02-29 13:45", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto days = ParsePgDateTime(c.text);
    // Must stop the test on a mismatch, since an expected value that is absent would be
    // dereferenced below.
    ASSERT_EQ(days.has_value(), c.days.has_value());
    if (days) {
      // Sums of day fractions are not exact in binary. The tolerance is about 0.09 ms, so an error
      // of one millisecond still fails.
      EXPECT_NEAR(*days, *c.days, 1e-9);
    }
  }
}

TEST(PgValues, TypeOidsMapToFieldTypes) {
  struct Case {
    unsigned int oid;
    // The server's type modifier, -1 when the column has none. For varchar and bpchar it is the
    // length plus 4, so 44 gives size 40 and 7 gives 3.
    int typmod;
    bool generated;
    TFieldType type;
    int size;
  };
  // A numeric modifier holds the precision above bit 16: (10 << 16) + 2 + 4 is precision 10, scale
  // 2, and the size is the precision. A varchar without a limit gets 255. A uuid takes 38: 36
  // characters and two braces.
  const Case cases[] = {
      {kInt2Oid, -1, false, TFieldType::ftSmallint, 0},
      {kInt4Oid, -1, false, TFieldType::ftInteger, 0},
      {kInt4Oid, -1, true, TFieldType::ftAutoInc, 0},
      {kInt8Oid, -1, false, TFieldType::ftLargeint, 0},
      {kBoolOid, -1, false, TFieldType::ftBoolean, 0},
      {kVarcharOid, 44, false, TFieldType::ftString, 40},
      {kBpcharOid, 7, false, TFieldType::ftString, 3},
      {kVarcharOid, -1, false, TFieldType::ftString, 255},
      {kTextOid, -1, false, TFieldType::ftMemo, 0},
      {kFloat4Oid, -1, false, TFieldType::ftFloat, 0},
      {kFloat8Oid, -1, false, TFieldType::ftFloat, 0},
      {kMoneyOid, -1, false, TFieldType::ftCurrency, 0},
      {kNumericOid, (10 << 16) + 2 + 4, false, TFieldType::ftBCD, 10},
      {kDateOid, -1, false, TFieldType::ftDate, 0},
      {kTimeOid, -1, false, TFieldType::ftTime, 0},
      {kTimestampOid, -1, false, TFieldType::ftDateTime, 0},
      {kTimestamptzOid, -1, false, TFieldType::ftDateTime, 0},
      {kUuidOid, -1, false, TFieldType::ftGuid, 38},
      {kByteaOid, -1, false, TFieldType::ftBlob, 0},
      {114 /* json */, -1, false, TFieldType::ftMemo, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    const PgFieldType t = MapPgType(c.oid, c.typmod, c.generated);
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(t.size, c.size);
  }
}

TEST(PgValues, ParametersCarryTypesExceptText) {
  struct Case {
    const char* name;
    Value value;
    // The declared type of the parameter. It decides the OID of a null, and it turns text into a
    // guid; with ftUnknown the value's own kind decides.
    TFieldType type;
    bool null;
    std::string text;
    // 0 leaves the server to infer the type from the statement, so text can be compared with a
    // column of another type.
    unsigned int oid;
  };
  // Currency is held in ten-thousandths: -12345 is sent as -1.2345.
  const Case cases[] = {
      {"integer", Value::Integer(-5'000'000'000), TFieldType::ftUnknown, false, "-5000000000", kInt8Oid},
      {"boolean", Value::Boolean(true), TFieldType::ftUnknown, false, "true", kBoolOid},
      {"float", Value::Float(2.5), TFieldType::ftUnknown, false, "2.5", kFloat8Oid},
      {"float on a currency parameter", Value::Float(12.5), TFieldType::ftCurrency, false, "12.5", 0},
      {"currency", Value::Currency(-12345), TFieldType::ftUnknown, false, "-1.2345", 0},
      {"date", Value::Date(data::EncodeDate(2024, 2, 29)), TFieldType::ftUnknown, false, "2024-02-29", kDateOid},
      {"time", Value::Time(data::EncodeTime(7, 5, 3, 20)), TFieldType::ftUnknown, false, "07:05:03.020", kTimeOid},
      {"date-time", Value::DateTime(data::EncodeDate(2024, 1, 2) + data::EncodeTime(3, 4, 5, 0)), TFieldType::ftUnknown,
       false, "2024-01-02 03:04:05", kTimestampOid},
      {"guid", Value::Guid("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), TFieldType::ftUnknown, false,
       "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", kUuidOid},
      {"text on a guid parameter", Value::Text("6f9619ff-8b86-d011-b42d-00c04fc964ff"), TFieldType::ftGuid, false,
       "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", kUuidOid},
      {"text", Value::Text("O'Brien"), TFieldType::ftString, false, "O'Brien", 0},
      {"text on an integer parameter", Value::Text("12"), TFieldType::ftInteger, false, "12", 0},
      {"bytes", Value::Bytes(std::string("\0\xff", 2)), TFieldType::ftUnknown, false, std::string("\0\xff", 2),
       kByteaOid},
      {"typed null", Value(), TFieldType::ftInteger, true, "", kInt8Oid},
      {"untyped null", Value(), TFieldType::ftUnknown, true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PgValue v = ToPgValue(c.value, c.type);
    EXPECT_EQ(v.null, c.null);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.type, c.oid);
    // Bytes go out raw, so a zero byte survives; the other kinds travel as text.
    EXPECT_EQ(v.binary, c.value.kind() == Value::Kind::kBytes);
  }
  // Malformed guid text fails here, before a statement is sent.
  EXPECT_THROW(ToPgValue(Value::Text("not a guid"), TFieldType::ftGuid), vlqz::Error);
}

// Server texts of one row, read into fields of the mapped types.
TEST(PgValues, ServerTextsReadIntoFields) {
  struct Column {
    const char* name;
    unsigned int oid;
    const char* text;  // null: SQL NULL
  };
  const Column columns[] = {
      {"money", kMoneyOid, "-$1,234.50"}, {"uuid", kUuidOid, "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
      {"bytea", kByteaOid, "\\x00ff41"},  {"bool", kBoolOid, "t"},
      {"numeric", kNumericOid, "12.50"},  {"stamp", kTimestamptzOid, "2024-02-29 13:45:30+00"},
      {"int8", kInt8Oid, "-9000000000"},  {"null", kTextOid, nullptr},
  };
  const int n = static_cast<int>(std::size(columns));
  // Needs no connection, but the result still belongs to the caller until PQclear.
  PGresult* r = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  std::vector<PGresAttDesc> attrs(n);
  for (int i = 0; i < n; ++i)
    attrs[i] = PGresAttDesc{const_cast<char*>(columns[i].name), 0, 0, 0, columns[i].oid, -1, -1};
  // The columns must be described before PQsetvalue can store into them.
  ASSERT_TRUE(PQsetResultAttrs(r, n, attrs.data()));
  for (int i = 0; i < n; ++i) {
    const char* text = columns[i].text;
    // Storing at row 0 of an empty result adds that row. A length of -1 marks SQL NULL, as
    // distinct from an empty text.
    ASSERT_TRUE(PQsetvalue(r, 0, i, const_cast<char*>(text), text ? static_cast<int>(std::strlen(text)) : -1));
  }
  data::DataSet rows;
  for (int i = 0; i < n; ++i) {
    const PgFieldType t = MapPgType(columns[i].oid, -1, false);
    rows.AddField(columns[i].name, t.type, t.size);
  }
  rows.Open();
  rows.Append();
  for (int i = 0; i < n; ++i) ReadPgValue(r, 0, i, rows, static_cast<std::size_t>(i));
  rows.Post();
  // Frees the server texts, so the checks below rest on the data set alone.
  PQclear(r);
  // -1234.50 times 10,000, with the dollar sign and the grouping comma dropped.
  EXPECT_EQ(rows.AsCurrencyScaled(0), -12'345'000);
  EXPECT_EQ(rows.AsString(1), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  // The literal is split because A is a hex digit and would join the \xff escape. The length of 3
  // keeps the leading zero byte.
  EXPECT_EQ(rows.GetValue(2).text(), std::string("\0\xff"
                                                 "A",
                                                 3));
  EXPECT_TRUE(rows.AsBoolean(3));
  EXPECT_DOUBLE_EQ(rows.AsFloat(4), 12.5);
  EXPECT_NEAR(rows.AsFloat(5), data::EncodeDate(2024, 2, 29) + data::EncodeTime(13, 45, 30, 0), 1e-9);
  EXPECT_EQ(rows.AsLargeInt(6), -9'000'000'000);
  EXPECT_TRUE(rows.IsNull(7));
}

}  // namespace
}  // namespace vlqz::db::postgres
