/*
 * Fixes the exact JSON text of the row, metadata, field-structure and parameter forms by comparing
 * whole strings, so pair order, spacing and escaping all count. The dataset tests follow one order
 * of calls: add fields, open, append, set values by column index, post, convert. Column indexes
 * follow the order of the AddField calls, so a field put in the middle shifts the setters after
 * it. Raw string literals hold the JSON just as it is written out, backslashes included.
 */
#include "json/dataset_converter.h"

#include <gtest/gtest.h>

#include "data/datetime.h"

namespace vlqz::json {
namespace {

using data::DataSet;
using T = data::TFieldType;

std::string RowArray(DataSet& ds) { return DataSetJson(ds).AsJSONArray().value_or("<none>"); }

TEST(RowArray, MastercatExample) {
  DataSet ds;
  ds.AddField("ID", T::ftInteger);
  ds.AddField("Description", T::ftString, 40);
  ds.AddField("SortOrder", T::ftInteger);
  ds.Open();
  ds.Append();
  ds.SetInteger(0, 3);
  ds.SetText(1, "Staging");
  ds.SetInteger(2, 2);
  ds.Post();
  EXPECT_EQ(RowArray(ds), R"([{"ID":3,"Description":"Staging","SortOrder":2}])");
  EXPECT_EQ(DataSetJson(ds).AsJSONStructure(), R"([{"label":"ID","key":"ID","type":"int"},)"
                                               R"({"label":"Description","key":"Description","type":"unicode"},)"
                                               R"({"label":"SortOrder","key":"SortOrder","type":"int"}])");
  // Size is written as a string, and is "0" for a type that was given none.
  EXPECT_EQ(DataSetJson(ds).AsJSON_TFieldStructure(),
            R"([{"FieldName":"ID","Size":"0","DataType":"ftInteger"},)"
            R"({"FieldName":"Description","Size":"40","DataType":"ftString"},)"
            R"({"FieldName":"SortOrder","Size":"0","DataType":"ftInteger"}])");
}

TEST(RowArray, NothingToEncode) {
  DataSet ds;
  // The two structure forms are empty for want of fields; the row array below is empty for want of
  // records.
  EXPECT_EQ(DataSetJson(ds).AsJSONStructure(), std::nullopt);
  EXPECT_EQ(DataSetJson(ds).AsJSON_TFieldStructure(), std::nullopt);
  ds.Open();
  EXPECT_EQ(DataSetJson(ds).AsJSONArray(), std::nullopt);
  data::Params none;
  EXPECT_EQ(ParamsJson(none).AsJSONParams(), std::nullopt);
}

// One field of each row-form type, all NULL, then all set.
DataSet EveryType() {
  // Tests set these columns by number, from 0 for "s" to 23 for "ai", so a new field belongs at
  // the end unless those numbers are changed too.
  DataSet ds;
  ds.AddField("s", T::ftString, 10);
  ds.AddField("ws", T::ftWideString, 10);
  ds.AddField("m", T::ftMemo);
  ds.AddField("wm", T::ftWideMemo);
  ds.AddField("si", T::ftSmallint);
  ds.AddField("i", T::ftInteger);
  ds.AddField("lw", T::ftLongWord);
  ds.AddField("sh", T::ftShortint);
  ds.AddField("by", T::ftByte);
  ds.AddField("li", T::ftLargeint);
  ds.AddField("b", T::ftBoolean);
  ds.AddField("f", T::ftFloat);
  ds.AddField("sg", T::ftSingle);
  ds.AddField("bcd", T::ftBCD);
  ds.AddField("fbcd", T::ftFMTBcd);
  ds.AddField("c", T::ftCurrency);
  ds.AddField("d", T::ftDate);
  ds.AddField("t", T::ftTime);
  ds.AddField("dt", T::ftDateTime);
  ds.AddField("ts", T::ftTimeStamp);
  ds.AddField("bl", T::ftBlob);
  ds.AddField("gr", T::ftGraphic);
  ds.AddField("st", T::ftStream);
  ds.AddField("ai", T::ftAutoInc);
  ds.Open();
  return ds;
}

TEST(RowArray, NullValuesPerType) {
  DataSet ds = EveryType();
  ds.Append();
  ds.Post();
  // NULL does not have one form: text and blobs become "", integers and floats 0, booleans false,
  // and the BCD, currency and date types null. The auto-increment field "ai" has no pair at all.
  EXPECT_EQ(RowArray(ds), R"([{"s":"","ws":"","m":"","wm":"","si":0,"i":0,"lw":0,"sh":0,"by":0,"li":0,)"
                          R"("b":false,"f":0,"sg":0,"bcd":null,"fbcd":null,"c":null,"d":null,"t":null,)"
                          R"("dt":null,"ts":null,"bl":"","gr":"","st":""}])");
}

TEST(RowArray, ValuesPerType) {
  DataSet ds = EveryType();
  ds.Append();
  // One value holds both date and time. The date and time columns each show their own half of it,
  // and the 500 ms appear in none of the four.
  const double when = data::EncodeDate(2024, 3, 5) + data::EncodeTime(14, 7, 9, 500);
  for (std::size_t c : {0, 1, 2, 3}) ds.SetText(c, "a/b");
  // Replaces the "a/b" the loop has just put in column 2. The line break is escaped twice, by the
  // value escaping and by the writer, but the quotes only by the writer.
  ds.SetText(2, "line\r\nnext \"q\"");
  ds.SetInteger(4, -7);
  ds.SetInteger(5, 2147483647);
  ds.SetInteger(6, 4294967295);  // read as a 32-bit signed integer
  ds.SetInteger(7, -1);
  ds.SetInteger(8, 255);
  // This is 2^53 + 1, the first whole number a double cannot hold, so a detour through floating
  // point would change the last digit.
  ds.SetInteger(9, 9007199254740993);
  ds.SetBoolean(10, true);
  ds.SetFloat(11, 12.5);
  ds.SetFloat(12, 1e20);
  ds.SetFloat(13, 1.5e-6);
  ds.SetFloat(14, 0.1);
  ds.SetCurrency(15, 12.5);
  for (std::size_t c : {16, 17, 18, 19}) ds.SetDateTime(c, when);
  // Encodes as "//4=", whose slashes the writer then escapes. Blob text skips the value escaping,
  // so each slash gets one backslash here, where the slash in "a/b" ends up behind three.
  ds.SetBytes(20, "\xff\xfe");
  ds.SetBytes(21, "ab?");
  ds.SetBytes(22, "");
  // Set to show that a value makes no difference: the row array still has no "ai".
  ds.SetInteger(23, 99);
  ds.Post();
  EXPECT_EQ(RowArray(ds), R"([{"s":"a\\\/b","ws":"a\\\/b","m":"line\\r\\nnext \"q\"","wm":"a\\\/b",)"
                          R"("si":-7,"i":2147483647,"lw":-1,"sh":-1,"by":255,"li":9007199254740993,)"
                          R"("b":true,"f":12.5,"sg":1E20,"bcd":1.5E-6,"fbcd":0.1,"c":"12.50",)"
                          R"("d":"2024-03-05","t":"14:07:09","dt":"2024-03-05 14:07:09",)"
                          R"("ts":"2024-03-05 14:07:09","bl":"\/\/4=","gr":"YWI\/","st":""}])");
}

TEST(RowArray, NonAsciiTextLeavesEscapedTwice) {
  DataSet ds;
  ds.AddField("n", T::ftWideString, 10);
  ds.Open();
  ds.Append();
  ds.SetText(0, "Caf\xc3\xa9");
  ds.Post();
  EXPECT_EQ(RowArray(ds), R"([{"n":"Caf\\u00E9"}])");
}

TEST(RowArray, BlobOfOneHundredBytes) {
  DataSet ds;
  ds.AddField("Photo", T::ftBlob);
  ds.Open();
  ds.Append();
  // 100 bytes are 33 groups of three and one byte over. The first line takes 19 groups (57 bytes),
  // the second 14 groups (42 bytes) and the last byte with its padding.
  ds.SetBytes(0, std::string(100, 'A'));
  ds.Post();
  const std::string b64_line = "QUFB";  // "AAA"
  std::string first, second;
  for (int i = 0; i < 19; ++i) first += b64_line;   // 76 characters
  for (int i = 0; i < 14; ++i) second += b64_line;  // 56 characters
  second += "QQ==";                                 // the 100th byte
  EXPECT_EQ(RowArray(ds), "[{\"Photo\":\"" + first + "\\r\\n" + second + "\"}]");
  EXPECT_EQ(first.size() + second.size(), 136u);
}

TEST(RowArray, AutoIncIsLeftOutButListedAsInt) {
  DataSet ds;
  ds.AddField("RecID", T::ftAutoInc);
  ds.AddField("Name", T::ftString, 10);
  ds.Open();
  ds.Append();
  // The 5 must not turn up in the row, though the metadata still lists the field.
  ds.SetInteger(0, 5);
  ds.SetText(1, "x");
  ds.Post();
  EXPECT_EQ(RowArray(ds), R"([{"Name":"x"}])");
  EXPECT_EQ(DataSetJson(ds).AsJSONStructure(), R"([{"label":"RecID","key":"RecID","type":"int"},)"
                                               R"({"label":"Name","key":"Name","type":"unicode"}])");
}

TEST(RowArray, UnsupportedTypeFailsTheWholeArrayButNotTheMetadata) {
  DataSet ds;
  ds.AddField("ID", T::ftInteger);
  ds.AddField("Name", T::ftGuid, 38);
  ds.Open();
  ds.Append();
  ds.SetGuid(1, "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
  ds.Post();
  try {
    // The error names the field, not its type.
    DataSetJson(ds).AsJSONArray();
    FAIL() << "no exception";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "Cannot find type for field \"Name\"");
  }
  // The metadata form does not fail on such a type; it leaves out the "type" pair.
  EXPECT_EQ(DataSetJson(ds).AsJSONStructure(),
            R"([{"label":"ID","key":"ID","type":"int"},{"label":"Name","key":"Name"}])");
  // A hidden field of that type is never looked at.
  ds.Close();
  ds.field(1).visible = false;
  // Reopening starts without the earlier record, as the single object expected below shows.
  ds.Open();
  ds.Append();
  ds.SetInteger(0, 1);
  ds.Post();
  EXPECT_EQ(RowArray(ds), R"([{"ID":1}])");
}

TEST(RowArray, EmptyNamedFieldIsMissingFromEveryForm) {
  DataSet ds;
  ds.AddField("", T::ftInteger);
  ds.AddField("x", T::ftInteger);
  ds.Open();
  ds.Append();
  // The nameless field still takes up column 0, so "x" is column 1.
  ds.SetInteger(0, 1);
  ds.SetInteger(1, 2);
  ds.Post();
  EXPECT_EQ(RowArray(ds), R"([{"x":2}])");
  EXPECT_EQ(DataSetJson(ds).AsJSONStructure(), R"([{"label":"x","key":"x","type":"int"}])");
  EXPECT_EQ(DataSetJson(ds).AsJSON_TFieldStructure(), R"([{"FieldName":"x","Size":"0","DataType":"ftInteger"}])");
}

// An origin of "integer", whatever blanks surround it, turns booleans into 1 and 0; the other
// origins tried here keep true and false.
TEST(RowArray, BooleanOriginRule) {
  const struct {
    const char* origin;
    const char* json;
  } cases[] = {
      {"", R"([{"b":true},{"b":false}])"},
      {" integer ", R"([{"b":1},{"b":0}])"},
      {"Boolean", R"([{"b":true},{"b":false}])"},
      {"Unknown", R"([{"b":true},{"b":false}])"},
  };
  for (const auto& c : cases) {
    DataSet ds;
    ds.AddField("b", T::ftBoolean).origin = c.origin;
    ds.Open();
    ds.Append();
    ds.SetBoolean(0, true);
    ds.Post();
    // This second record is posted without a value, so NULL is checked too: it comes out as false,
    // or as 0 under the integer origin.
    ds.Append();
    ds.Post();
    EXPECT_EQ(RowArray(ds), c.json) << c.origin;
  }
}

TEST(RowArray, NestedDataSetsByOrigin) {
  DataSet ds;
  ds.AddField("id", T::ftInteger);
  data::Field& one = ds.AddField("one", T::ftDataSet);
  // "jsonobject" writes only the nested dataset's current record, as an object; "JSONArray" writes
  // all its records. Case and outer blanks in the origin do not matter.
  one.origin = "jsonobject";
  data::Field& many = ds.AddField("many", T::ftDataSet);
  many.origin = " JSONArray ";
  ds.AddField("other", T::ftDataSet);
  for (auto* nested : {ds.field(1).nested.get(), ds.field(2).nested.get()}) {
    nested->AddField("n", T::ftInteger);
    nested->Open();
    for (int n : {1, 2}) {
      nested->Append();
      nested->SetInteger(0, n);
      nested->Post();
    }
  }
  // Appending left the nested dataset on its second record; without this the object would not be
  // {"n":1}.
  ds.field(1).nested->First();
  // "other" is open but has neither an origin nor records, and gets no pair.
  ds.field(3).nested->Open();
  ds.Open();
  ds.Append();
  ds.SetInteger(0, 7);
  ds.Post();
  EXPECT_EQ(RowArray(ds), R"([{"id":7,"one":{"n":1},"many":[{"n":1},{"n":2}]}])");
  ds.field(2).nested->EmptyDataSet();
  // An emptied nested dataset loses its pair altogether; it is not written as an empty array.
  EXPECT_EQ(RowArray(ds), R"([{"id":7,"one":{"n":1}}])");
}

TEST(RowArray, ReturnsToTheCurrentRecord) {
  DataSet ds;
  ds.AddField("n", T::ftInteger);
  ds.Open();
  for (int n = 0; n < 5; ++n) {
    ds.Append();
    ds.SetInteger(0, n);
    ds.Post();
  }
  // Record numbers start at 0, so this is the record holding 3. The conversion walks past the last
  // record, so both the position and the end-of-data state have to be put back.
  ds.MoveTo(3);
  EXPECT_EQ(RowArray(ds), R"([{"n":0},{"n":1},{"n":2},{"n":3},{"n":4}])");
  EXPECT_EQ(ds.AsInteger(0), 3);
  EXPECT_FALSE(ds.Eof());
}

TEST(RowArray, NonFiniteFloatsBecomeNull) {
  DataSet ds;
  ds.AddField("f", T::ftFloat);
  ds.Open();
  ds.Append();
  // JSON has no way to write infinity.
  ds.SetFloat(0, std::numeric_limits<double>::infinity());
  ds.Post();
  EXPECT_EQ(RowArray(ds), R"([{"f":null}])");
}

TEST(ParamArray, CompanyAndDeviceExample) {
  data::Params ps;
  ps.Add("CompanyID", T::ftInteger);
  // A parameter added without a type is listed as "unicode".
  ps.Add("DeviceID");
  EXPECT_EQ(ParamsJson(ps).AsJSONParams(),
            R"([{"label":"CompanyID","key":"CompanyID","required":"true","type":"int"},)"
            R"({"label":"DeviceID","key":"DeviceID","required":"true","type":"unicode"}])");
}

TEST(ParamArray, LabelsAndTypes) {
  data::Params ps;
  // Underscores become blanks in the label only, even at the end ("When_" gives "When "); the key
  // keeps the name as it is.
  ps.Add("Device_ID", T::ftString);
  ps.Add("When_", T::ftDateTime);
  ps.Add("G", T::ftGuid);
  EXPECT_EQ(ParamsJson(ps).AsJSONParams(),
            R"([{"label":"Device ID","key":"Device_ID","required":"true","type":"unicode"},)"
            R"({"label":"When ","key":"When_","required":"true","type":"datetime"},)"
            R"({"label":"G","key":"G","required":"true"}])");
}

// An empty name marks a type the metadata form does not know, and the pair is then left out, as
// for the ftGuid parameter above.
TEST(MetadataType, Table) {
  const struct {
    T type;
    std::string_view name;
  } cases[] = {
      {T::ftString, "unicode"}, {T::ftWideMemo, "text"},      {T::ftBoolean, "bool"}, {T::ftByte, "int"},
      {T::ftAutoInc, "int"},    {T::ftCurrency, "float"},     {T::ftBCD, "dic"},      {T::ftStream, "dic"},
      {T::ftTime, "datetime"},  {T::ftTimeStamp, "datetime"}, {T::ftGuid, ""},        {T::ftWord, ""},
      {T::ftUnknown, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MetadataTypeName(c.type), c.name);
}

}  // namespace
}  // namespace vlqz::json
