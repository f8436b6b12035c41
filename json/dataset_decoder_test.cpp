/*
 * Feeds JSON literals through ParseJSON into JsonRows, which either builds the fields of an
 * in-memory DataSet or appends rows to it, and then reads the results back through the dataset's
 * cursor. Failures are compared by their exact message, so a changed wording breaks these tests.
 * The last test joins both directions: DataSetJson writes a dataset as structure and rows, and
 * JsonRows rebuilds it. Structure has to be built before the dataset is opened, and rows are added
 * after. Texts such as "2.5" decode only where the locale's decimal separator is a point.
 */
#include <gtest/gtest.h>

#include "data/datetime.h"
#include "json/dataset_converter.h"
#include "json/reader.h"

namespace vlqz::json {
namespace {

using data::DataSet;
using T = data::TFieldType;

// The marker returned when nothing is thrown makes a missing failure show up as a message
// mismatch. Exceptions of other types are not caught and fail the test themselves.
std::string ConverterError(const std::function<void()>& f) {
  try {
    f();
  } catch (const ConversionError& e) {
    return e.what();
  }
  return "<no exception>";
}

// ASSERT_NE returns from the function it stands in, so this must return void, and a text that does
// not parse ends the helper but not the calling test. `doc` owns the values JsonRows points to and
// has to live through the call.
void BuildFrom(std::string_view structure, DataSet& ds) {
  auto doc = ParseJSON(structure);
  ASSERT_NE(doc, nullptr) << structure;
  JsonRows(doc.get()).ToStructure(ds);
}

void AppendRows(std::string_view rows, DataSet& ds) {
  auto doc = ParseJSON(rows);
  ASSERT_NE(doc, nullptr) << rows;
  JsonRows(doc.get()).ToDataSet(ds);
}

TEST(ToStructure, BuildsFieldsWithCutNames) {
  DataSet ds;
  // Covers a name with a blank, one with a leading digit and an empty one, sizes given as string,
  // number and unreadable text, and a type name in capitals.
  BuildFrom(R"([{"FieldName":"Post Code","Size":"10","DataType":"ftString"},)"
            R"({"FieldName":"1st-Name","Size":"x","DataType":"FTINTEGER"},)"
            R"({"FieldName":"","Size":"0","DataType":"ftMemo"},)"
            R"({"FieldName":"Amount","Size":4,"DataType":"ftCurrency"}])",
            ds);
  // Asserted, not expected, because the lines below index these fields.
  ASSERT_EQ(ds.FieldCount(), 4u);
  EXPECT_EQ(ds.field(0).name, "PostCode");
  EXPECT_EQ(ds.field(0).size, 10);
  EXPECT_EQ(ds.field(0).type, T::ftString);
  EXPECT_EQ(ds.field(1).name, "stName");
  // "x" is no number and counts as 0, which an integer field accepts.
  EXPECT_EQ(ds.field(1).size, 0);
  EXPECT_EQ(ds.field(1).type, T::ftInteger);
  EXPECT_EQ(ds.field(2).name, "Field3");
  EXPECT_EQ(ds.field(3).size, 4);
  EXPECT_EQ(ds.field(3).origin, "");

  // A row pair named with the blank does not reach the cut field.
  ds.Open();
  AppendRows(R"([{"Post Code":"AB1 2CD","stName":5}])", ds);
  ds.First();
  EXPECT_TRUE(ds.IsNull(0));
  EXPECT_EQ(ds.AsInteger(1), 5);
}

TEST(ToStructure, Failures) {
  // A case sets up the dataset with `open` and `predefined`, so the state checks can be tried with
  // an otherwise acceptable "[]".
  const struct {
    const char* json;  // nullptr: no JSON value
    bool open, predefined;
    const char* message;
  } cases[] = {
      {nullptr, false, false, "JSON Value Uninformed."},
      {"{}", false, false, "To convert a structure only JSONArray is allowed."},
      {"[]", true, false, "The DataSet can not be active."},
      {"[]", false, true, "The DataSet can not have predefined Fields."},
      {R"([{"FieldName":"Name","Size":"0","DataType":"ftString"}])", false, false,
       "Size not defined for field \"Name\"."},
      {R"([{"FieldName":"W","Size":"-1","DataType":"ftWideString"}])", false, false,
       "Size not defined for field \"W\"."},
      {R"([{"FieldName":"X","Size":"1","DataType":"Integer"}])", false, false,
       "Unknown field type \"Integer\" for field \"X\""},
      {R"([{"FieldName":"X","Size":"1","DataType":"ftVariant"}])", false, false,
       "Unsupported field type \"ftVariant\" for field \"X\""},
  };
  for (const auto& c : cases) {
    // A new dataset per case, since fields or an open state left from one would trip the checks of
    // the next.
    DataSet ds;
    if (c.predefined) ds.AddField("p", T::ftInteger);
    if (c.open) ds.Open();
    auto doc = c.json ? ParseJSON(c.json) : nullptr;
    EXPECT_EQ(ConverterError([&] { JsonRows(doc.get()).ToStructure(ds); }), c.message);
    // The predefined case is left out because its own field remains.
    if (!c.predefined) {
      EXPECT_EQ(ds.FieldCount(), 0u) << "built in part";
    }
  }
}

TEST(ToDataSet, StoresByTypeAndSkipsWhatItMust) {
  DataSet ds;
  ds.AddField("s", T::ftString, 10);
  ds.AddField("i", T::ftInteger);
  ds.AddField("li", T::ftLargeint);
  ds.AddField("b", T::ftBoolean);
  ds.AddField("f", T::ftFloat);
  ds.AddField("c", T::ftCurrency);
  // The row offers 1 for this field, and it must still be NULL afterwards.
  ds.AddField("ro", T::ftInteger).read_only = true;
  ds.Open();
  // The second row sits in an inner array and must come out as an ordinary record, in order. The
  // string and the number at the end add nothing, hence three records. The later "S" must not
  // replace the 7 of "s".
  AppendRows(R"([{"s":"a\\/b","i":"12x","li":"9007199254740993","b":"TRUE","f":"2.5","c":"12.5","ro":1},)"
             R"([{"s":7,"i":3,"li":-4,"b":0,"f":1e-6,"c":3,"S":"other"}],)"
             R"({"s":null,"i":null,"b":"maybe","f":null},)"
             R"("ignored",5])",
             ds);
  ASSERT_EQ(ds.RecordCount(), 3u);
  ds.First();
  EXPECT_EQ(ds.AsText(0), "a\\/b");  // escapes the reader kept are not undone
  EXPECT_EQ(ds.AsInteger(1), 0);
  // This is 2^53 + 1, which a double cannot hold, so a detour through floating point would show as
  // 9007199254740992.
  EXPECT_EQ(ds.AsLargeInt(2), 9007199254740993);
  EXPECT_TRUE(ds.AsBoolean(3));
  EXPECT_EQ(ds.AsFloat(4), 2.5);
  // 12.5 * 10000 = 125000 ten-thousandths.
  EXPECT_EQ(ds.AsCurrencyScaled(5), 125000);
  EXPECT_TRUE(ds.IsNull(6));
  ds.Next();
  EXPECT_EQ(ds.AsText(0), "7");
  EXPECT_EQ(ds.AsInteger(1), 3);
  EXPECT_EQ(ds.AsLargeInt(2), -4);
  // Checked first so that the false below is known to come from the stored 0 and not from a NULL.
  EXPECT_FALSE(ds.IsNull(3));
  EXPECT_FALSE(ds.AsBoolean(3));
  EXPECT_EQ(ds.AsFloat(4), 1e-6);
  EXPECT_EQ(ds.AsCurrencyScaled(5), 30000);
  ds.Next();
  EXPECT_TRUE(ds.IsNull(0));
  EXPECT_TRUE(ds.IsNull(1));
  EXPECT_TRUE(ds.IsNull(3));  // "maybe" leaves it unset
}

TEST(ToDataSet, Failures) {
  // One field "x" and one row per case. A comma fails as decimal mark, and ftLongWord and ftGuid
  // can be added as fields but not filled from a row.
  const struct {
    T type;
    const char* rows;
    const char* message;
  } cases[] = {
      {T::ftFloat, R"([{"x":"2,5"}])", "\"2,5\" is not a valid number for field \"x\""},
      {T::ftCurrency, R"([{"x":"abc"}])", "\"abc\" is not a valid number for field \"x\""},
      {T::ftLongWord, R"([{"x":1}])", "Cannot find type for field \"x\""},
      {T::ftGuid, R"([{"x":"{0F8FAD5B-D9CB-469F-A165-70867728950E}"}])", "Cannot find type for field \"x\""},
      {T::ftDate, R"([{"x":"2024-02-30"}])", "Invalid date \"2024-02-30\" for field \"x\""},
      {T::ftDate, R"([{"x":"2024"}])", "Invalid date \"2024\" for field \"x\""},
      {T::ftTime, R"([{"x":"25:00:00"}])", "Invalid time \"25:00:00\" for field \"x\""},
      {T::ftBlob, R"([{"x":"***"}])", "Invalid Base64 text for field \"x\""},
  };
  for (const auto& c : cases) {
    DataSet ds;
    // 38 is the length of a GUID in braces: 32 hex digits, 4 hyphens and 2 braces.
    ds.AddField("x", c.type, c.type == T::ftGuid ? 38 : 0);
    ds.Open();
    EXPECT_EQ(ConverterError([&] { AppendRows(c.rows, ds); }), c.message);
    EXPECT_TRUE(ds.IsEmpty()) << "the failed row is not kept";
    // Back in browse state, so the cancelled row does not block later work on the dataset.
    EXPECT_EQ(ds.state(), DataSet::State::kBrowse);
  }
  DataSet ds;
  ds.Open();
  auto object = ParseJSON("{}");
  // A missing value and a value that is no array share one message.
  EXPECT_EQ(ConverterError([&] { JsonRows(nullptr).ToDataSet(ds); }), "JSON Value Uninformed.");
  EXPECT_EQ(ConverterError([&] { JsonRows(object.get()).ToDataSet(ds); }), "JSON Value Uninformed.");
}

TEST(ToDataSet, NestedDataSets) {
  DataSet ds;
  ds.AddField("id", T::ftInteger);
  ds.AddField("one", T::ftDataSet).origin = "JSONObject";
  ds.AddField("many", T::ftDataSet).origin = "JSONArray";
  for (std::size_t c : {1, 2}) ds.field(c).nested->AddField("n", T::ftInteger);
  // "many" is opened and given an old record, while "one" stays closed, so decoding has to open it
  // itself.
  ds.field(2).nested->Open();
  ds.field(2).nested->Append();
  ds.field(2).nested->SetInteger(0, 99);
  ds.field(2).nested->Post();
  ds.Open();
  AppendRows(R"([{"id":1,"one":{"n":5},"many":[{"n":1},{"n":2}]}])", ds);
  EXPECT_EQ(ds.field(1).nested->RecordCount(), 1u);
  // Read without First, since the record just filled is the current one.
  EXPECT_EQ(ds.field(1).nested->AsInteger(0), 5);
  DataSet& many = *ds.field(2).nested;
  ASSERT_EQ(many.RecordCount(), 2u);  // the old record was deleted
  many.First();
  EXPECT_EQ(many.AsInteger(0), 1);
}

// Encoding then decoding gives back the fields and values of every type the
// row form carries.
TEST(RoundTrip, EveryRowFormType) {
  DataSet src;
  src.AddField("s", T::ftString, 20);
  src.AddField("ws", T::ftWideString, 20);
  src.AddField("m", T::ftMemo);
  src.AddField("wm", T::ftWideMemo);
  src.AddField("si", T::ftSmallint);
  src.AddField("i", T::ftInteger);
  src.AddField("sh", T::ftShortint);
  src.AddField("by", T::ftByte);
  src.AddField("li", T::ftLargeint);
  src.AddField("b", T::ftBoolean);
  src.AddField("f", T::ftFloat);
  src.AddField("sg", T::ftSingle);
  src.AddField("bcd", T::ftBCD);
  src.AddField("fb", T::ftFMTBcd);
  src.AddField("c", T::ftCurrency);
  src.AddField("d", T::ftDate);
  src.AddField("t", T::ftTime);
  src.AddField("dt", T::ftDateTime);
  src.AddField("ts", T::ftTimeStamp);
  src.AddField("bl", T::ftBlob);
  src.AddField("gr", T::ftGraphic);
  src.AddField("st", T::ftStream);
  src.Open();
  // Whole seconds, because the date and time texts carry no fraction.
  const double when = data::EncodeDate(1999, 12, 31) + data::EncodeTime(23, 59, 58, 0);
  src.Append();
  for (std::size_t c : {0, 1, 2, 3}) src.SetText(c, "plain \"quoted\" text");
  src.SetInteger(4, -32768);
  // Written as a difference because 2147483648 does not fit a 32-bit int, so negating it would not
  // be an int expression.
  src.SetInteger(5, -2147483647 - 1);
  src.SetInteger(6, -128);
  src.SetInteger(7, 200);
  src.SetInteger(8, INT64_MIN);
  src.SetBoolean(9, true);
  // The sum is 0.30000000000000004, and 15 digits bring back 0.3, so this column is compared with
  // a tolerance below.
  src.SetFloat(10, 0.1 + 0.2);
  src.SetFloat(11, -1e-7);
  src.SetFloat(12, 123456.789);
  src.SetFloat(13, 1e20);
  // Uses all four decimals a currency holds.
  src.SetCurrency(14, -12.3456);
  for (std::size_t c : {15, 16, 17, 18}) src.SetDateTime(c, when);
  std::string bytes;
  // Every byte value, zero included, goes through Base64.
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  src.SetBytes(19, bytes);
  src.SetBytes(20, "x");
  // An empty blob that is not NULL must not come back as NULL.
  src.SetBytes(21, "");
  src.Post();
  src.Append();  // all NULL where NULL is written as null or ""
  src.Post();

  // Both results can be dereferenced: they are nullopt only without fields or without records.
  auto structure = ParseJSON(*DataSetJson(src).AsJSON_TFieldStructure());
  auto rows = ParseJSON(*DataSetJson(src).AsJSONArray());
  ASSERT_NE(structure, nullptr);
  ASSERT_NE(rows, nullptr);
  DataSet dst;
  JsonRows(structure.get()).ToStructure(dst);
  // ToStructure refuses an active dataset, so opening has to wait until the fields exist.
  dst.Open();
  JsonRows(rows.get()).ToDataSet(dst);

  ASSERT_EQ(dst.FieldCount(), src.FieldCount());
  for (std::size_t c = 0; c < src.FieldCount(); ++c) {
    EXPECT_EQ(dst.field(c).name, src.field(c).name);
    EXPECT_EQ(dst.field(c).type, src.field(c).type);
    EXPECT_EQ(dst.field(c).size, src.field(c).size);
  }
  ASSERT_EQ(dst.RecordCount(), 2u);
  src.First();
  dst.First();
  for (std::size_t c = 0; c < src.FieldCount(); ++c) {
    if (c == 10) {
      // Float text keeps 15 significant digits.
      EXPECT_DOUBLE_EQ(dst.AsFloat(c), src.AsFloat(c));
      continue;
    }
    EXPECT_EQ(dst.GetValue(c), src.GetValue(c)) << src.field(c).name;
  }
  src.Next();
  dst.Next();
  for (std::size_t c = 0; c < src.FieldCount(); ++c) {
    const T t = src.field(c).type;
    // NULL strings, numbers and blobs are written as "" / 0 / false.
    const bool null_kept = t == T::ftBCD || t == T::ftFMTBcd || t == T::ftCurrency || t == T::ftDate ||
                           t == T::ftTime || t == T::ftDateTime || t == T::ftTimeStamp;
    // The listed types are written as null, which the decoder turns back into NULL. The others
    // come back as set values, such as 0 for an integer.
    EXPECT_EQ(dst.IsNull(c), null_kept) << src.field(c).name;
  }
}

}  // namespace
}  // namespace vlqz::json
