/*
 * Exercises DataSet through its public interface: cursor, bookmarks, edit and insert states,
 * filters, conversions and nested datasets. Tests that need ready rows start from Sample, and
 * Names walks the cursor to list what is visible. Records are built in a fixed order: fields,
 * Open, Append or Edit, setters, then Post or Cancel. Each test owns its datasets, so no state
 * passes between them.
 */
#include "data/dataset.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/error.h"
#include "data/datetime.h"

namespace vlqz::data {
namespace {

using T = TFieldType;

// Keys 1, 1, 2, 3 with names a, b, c, d.
DataSet Sample() {
  DataSet ds;
  ds.AddField("master_id", T::ftInteger);
  ds.AddField("Name", T::ftString, 20);
  ds.Open();
  const std::pair<int, const char*> rows[] = {{1, "a"}, {1, "b"}, {2, "c"}, {3, "d"}};
  for (auto [id, name] : rows) {
    ds.Append();
    ds.SetInteger(0, id);
    ds.SetText(1, name);
    ds.Post();
  }
  return ds;
}

// Reads column 1 of the visible records, so an active filter narrows the result. The cursor is
// left at Eof, which callers must allow for. The text is copied because an AsText view lasts only
// until the dataset changes.
std::vector<std::string> Names(DataSet& ds) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.emplace_back(ds.AsText(1));
  return out;
}

TEST(DataSet, EmptyDataSetIsAtBothEnds) {
  DataSet ds;
  ds.AddField("x", T::ftInteger);
  ds.Open();
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.IsNull(0));
  EXPECT_EQ(ds.GetBookmark().row, UINT32_MAX);
}

TEST(DataSet, CursorWalksInOrder) {
  DataSet ds = Sample();
  ds.First();
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.AsText(1), "d");  // Eof stays on the last record
  ds.Prior();
  EXPECT_EQ(ds.AsText(1), "c");
}

TEST(DataSet, BookmarkReturnsToTheSameRecordAfterOthersAreDeleted) {
  DataSet ds = Sample();
  // Record c is at position 2 here but at position 1 once a is deleted, so the mark has to name
  // the record and not its position. Last moves off c, which gives GotoBookmark a real move to
  // make.
  ds.MoveTo(2);
  const auto mark = ds.GetBookmark();
  ds.First();
  ds.Delete();  // "a"
  ds.Last();
  ASSERT_TRUE(ds.GotoBookmark(mark));
  EXPECT_EQ(ds.AsText(1), "c");
  ds.Delete();
  EXPECT_FALSE(ds.GotoBookmark(mark));
}

TEST(DataSet, EditPostAndCancel) {
  DataSet ds = Sample();
  ds.First();
  ds.Edit();
  ds.SetText(1, "changed");
  ds.Cancel();
  EXPECT_EQ(ds.AsText(1), "a");
  ds.Edit();
  ds.SetText(1, "changed");
  ds.SetNull(0);
  ds.Post();
  EXPECT_EQ(ds.AsText(1), "changed");
  EXPECT_TRUE(ds.IsNull(0));
  EXPECT_EQ(ds.AsInteger(0), 0);
}

TEST(DataSet, CancelOfAnAppendRemovesTheRecord) {
  DataSet ds = Sample();
  ds.Append();
  ds.SetText(1, "e");
  EXPECT_EQ(ds.RecordCount(), 5u);
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 4u);
  EXPECT_EQ(Names(ds).back(), "d");
}

TEST(DataSet, DeleteMovesToTheFollowingRecord) {
  DataSet ds = Sample();
  ds.MoveTo(1);
  ds.Delete();
  EXPECT_EQ(ds.AsText(1), "c");
  // Record d has no follower, so deleting it ends at Eof, whereas deleting b moved on to c.
  ds.Last();
  ds.Delete();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"a", "c"}));
  // Names left the cursor at Eof, so without First the loop would not run. Delete brings up the
  // following record by itself; a Next in the loop would skip records.
  ds.First();
  while (!ds.Eof()) ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_THROW(ds.Delete(), Error);
}

TEST(DataSet, FilterSelectsMatchingRowsAndFollowsChanges) {
  DataSet ds = Sample();
  ds.SetFilter("master_id = 1");
  ds.SetFiltered(true);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"a", "b"}));
  // The filter is still on, so a new expression must take effect at once, without another
  // SetFiltered call.
  ds.SetFilter("master_id = 3");
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"d"}));
  ds.SetFilter("master_id = 9");
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());

  // A posted change is seen by the next filter (the key index is rebuilt).
  ds.SetFiltered(false);
  // Position 3 is d only with the filter off, since positions count visible records.
  ds.MoveTo(3);
  ds.Edit();
  ds.SetInteger(0, 1);
  ds.Post();
  ds.SetFilter("master_id = 1");
  ds.SetFiltered(true);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"a", "b", "d"}));

  // A record that stops matching leaves the filtered view when posted.
  ds.First();
  ds.Edit();
  ds.SetInteger(0, 2);
  ds.Post();
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"b", "d"}));

  ds.SetFilter("Name = 'c'");
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"c"}));
  ds.SetFilter("");
  EXPECT_EQ(ds.RecordCount(), 4u);
  EXPECT_THROW(ds.SetFilter("nofield = 1"), Error);
}

TEST(DataSet, TypedValuesAndConversions) {
  DataSet ds;
  const std::size_t i = 0;
  ds.AddField("i", T::ftInteger);
  ds.AddField("big", T::ftLargeint);
  ds.AddField("f", T::ftFloat);
  ds.AddField("c", T::ftCurrency);
  ds.AddField("b", T::ftBoolean);
  ds.AddField("d", T::ftDate);
  ds.AddField("t", T::ftTime);
  ds.AddField("dt", T::ftDateTime);
  ds.AddField("blob", T::ftBlob);
  ds.AddField("g", T::ftGuid, 38);
  ds.Open();
  ds.Append();
  const double when = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 500);
  ds.SetText(i, "17");
  ds.SetInteger(1, 5'000'000'000);
  ds.SetFloat(2, 2.5);
  ds.SetCurrency(3, 12.34566);  // rounded to 4 decimals
  ds.SetBoolean(4, true);
  ds.SetDateTime(5, when);  // a date field keeps the day only
  ds.SetDateTime(6, when);  // a time field keeps the time only
  ds.SetDateTime(7, when);
  // The length is given because the leading zero byte would otherwise end the text at once.
  ds.SetBytes(8, std::string_view("\0\x01\xff", 3));
  ds.SetGuid(9, "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
  ds.Post();

  EXPECT_EQ(ds.AsInteger(0), 17);
  EXPECT_EQ(ds.AsLargeInt(1), 5'000'000'000);
  // 5,000,000,000 less 4,294,967,296 (2 to the power 32) leaves 705,032,704.
  EXPECT_EQ(ds.AsInteger(1), 705032704);  // low 32 bits
  EXPECT_EQ(ds.AsString(2), "2.5");
  // 12.34566 x 10000 is 123456.6, which rounds to 123457.
  EXPECT_EQ(ds.AsCurrencyScaled(3), 123457);
  EXPECT_TRUE(ds.AsBoolean(4));
  EXPECT_EQ(ds.AsString(4), "True");
  EXPECT_EQ(ds.AsFloat(5), 45356.0);
  EXPECT_EQ(ds.AsString(6), "14:07:09");
  EXPECT_EQ(ds.AsFloat(7), when);
  EXPECT_EQ(ds.AsText(8), std::string_view("\0\x01\xff", 3));
  EXPECT_EQ(ds.GetValue(9), Value::Guid("{0F8FAD5B-D9CB-469F-A165-70867728950E}"));
  EXPECT_EQ(ds.GetValue("DT"), Value::DateTime(when));
  EXPECT_EQ(ds.AsInteger("I"), 17);
  EXPECT_THROW(ds.AsInteger("missing"), Error);

  // Setters need an edit or insert state, so without Edit these calls would throw for that reason
  // and prove nothing about conversion.
  ds.Edit();
  EXPECT_THROW(ds.SetText(0, "seventeen"), Error);
  EXPECT_THROW(ds.SetBytes(0, "x"), Error);
  EXPECT_THROW(ds.SetDate(8, 1.0), Error);
  ds.Cancel();
}

TEST(DataSet, SetValueCopiesEveryKindBetweenDataSets) {
  DataSet a = Sample();
  DataSet b;
  // The columns are in the opposite order to Sample's, so a copy by position would offer names to
  // the integer key; the loop below looks each value up by name.
  b.AddField("Name", T::ftString, 20);
  b.AddField("master_id", T::ftInteger);
  b.Open();
  for (a.First(); !a.Eof(); a.Next()) {
    b.Append();
    for (std::size_t c = 0; c < b.FieldCount(); ++c) b.SetValue(c, a.GetValue(b.field(c).name));
    b.Post();
  }
  b.Last();
  EXPECT_EQ(b.AsString("Name"), "d");
  EXPECT_EQ(b.AsInteger("master_id"), 3);
}

TEST(DataSet, StateRules) {
  DataSet ds;
  ds.AddField("x", T::ftInteger);
  EXPECT_THROW(ds.Append(), Error);
  ds.Open();
  EXPECT_THROW(ds.AddField("y", T::ftInteger), Error);
  EXPECT_THROW(ds.SetInteger(0, 1), Error);
  EXPECT_THROW(ds.Post(), Error);
  ds.Edit();  // on an empty dataset: appends
  ds.SetInteger(0, 1);
  ds.Next();  // moving posts
  EXPECT_EQ(ds.state(), DataSet::State::kBrowse);
  EXPECT_EQ(ds.RecordCount(), 1u);
  ds.Close();
  EXPECT_FALSE(ds.Active());
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(DataSet, NestedDataSetFieldsOwnTheirRows) {
  DataSet ds;
  // The reference points into the dataset's field vector, so adding another field could invalidate
  // it.
  Field& f = ds.AddField("lines", T::ftDataSet);
  ASSERT_NE(f.nested, nullptr);
  f.nested->AddField("n", T::ftInteger);
  f.nested->Open();
  f.nested->Append();
  f.nested->SetInteger(0, 3);
  f.nested->Post();
  ds.Open();
  ds.Append();
  EXPECT_THROW(ds.SetInteger(0, 1), Error);
  ds.Post();
  // The nested row was posted before the outer record existed. It belongs to the field, so opening
  // and appending to the outer dataset must leave it in place.
  EXPECT_EQ(ds.field(0).nested->AsInteger(0), 3);
}

}  // namespace
}  // namespace vlqz::data
