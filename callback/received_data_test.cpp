/*
 * Checks ReceivedData on literal JSON texts: the typed readers with their failures, the texts that
 * must leave no dataset, and one complete dataset that is rebuilt and read through its cursor.
 */
#include "callback/received_data.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace vlqz::callback {
namespace {

TEST(ReceivedDataTest, TypedReadersFindTheFirstPairOfAName) {
  ReceivedData r(R"({"Name":"7","Name":"True","Flag":"TRUE","Off":"no","Text":"a\"b","Neg":"-12","Ünï":"çødé"})");
  // Two pairs are called "Name"; the first one, "7", wins over "True".
  EXPECT_EQ(r.DataAsInteger("Name"), 7);
  EXPECT_EQ(r.DataAsString("Name"), "7");
  EXPECT_TRUE(r.DataAsBoolean("Flag"));
  EXPECT_FALSE(r.DataAsBoolean("Off"));
  // Present but not "true" reads as false; only an absent name throws.
  EXPECT_FALSE(r.DataAsBoolean("Name"));
  EXPECT_EQ(r.DataAsString("Text"), "a\\\"b");  // escapes are not decoded
  EXPECT_EQ(r.DataAsInteger("Neg"), -12);
  EXPECT_EQ(r.DataAsString("name"), "");     // names compare case-sensitively
  EXPECT_EQ(r.DataAsString("Ünï"), "çødé");  // UTF-8 kept, not reduced to "?"
  EXPECT_THROW(r.DataAsInteger("Text"), vlqz::Error);
  EXPECT_THROW(r.DataAsInteger("Absent"), vlqz::Error);
  EXPECT_THROW(r.DataAsBoolean("Absent"), vlqz::Error);
}

TEST(ReceivedDataTest, TextsWithoutACompleteDatasetLeaveNone) {
  // The array is valid JSON but not an object, and the last two texts each carry just one of the
  // two pairs a dataset needs.
  const char* texts[] = {
      "{}",
      "not json",
      "[1,2]",
      R"({"structure":[{"FieldName":"A","Size":"0","DataType":"ftInteger"}]})",
      R"({"dataset":[{"A":"1"}]})",
  };
  for (const char* text : texts) {
    ReceivedData r(text);
    EXPECT_EQ(r.DataSet(), nullptr) << text;
    EXPECT_FALSE(r.DataSetValid()) << text;
  }
  ReceivedData not_json("not json");
  // With no decoded object every name counts as absent, so the string reader returns "" and the
  // integer reader throws.
  EXPECT_EQ(not_json.DataAsString("A"), "");
  EXPECT_THROW(not_json.DataAsInteger("A"), vlqz::Error);
}

TEST(ReceivedDataTest, RebuildsADataset) {
  ReceivedData r(R"({"structure":[{"FieldName":"Id","Size":"0","DataType":"ftInteger"},)"
                 R"({"FieldName":"Name","Size":"20","DataType":"ftString"}],)"
                 R"("dataset":[{"Id":"1","Name":"Tower"},{"Id":"2","Name":"Drill"}]})");
  ASSERT_TRUE(r.DataSetValid());
  ASSERT_NE(r.DataSet(), nullptr);
  data::DataSet& ds = *r.DataSet();
  ASSERT_EQ(ds.RecordCount(), 2u);
  ds.First();
  // The row carries "1" as a JSON string, and the ftInteger field turns it into a number.
  EXPECT_EQ(ds.AsInteger("Id"), 1);
  ds.Next();
  EXPECT_EQ(ds.AsString("Name"), "Drill");
}

}  // namespace
}  // namespace vlqz::callback
