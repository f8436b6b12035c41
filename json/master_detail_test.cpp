/*
 * Tests both directions of the master/detail conversion. The dataset tests build a small result
 * with Bookings, run the naming rule or the writer on it and compare the answer or the JSON text.
 * LogCapture must exist before the call whose log entries a test wants to read. The posting tests
 * hand body text straight to the two detail readers and need no dataset.
 */
#include "json/master_detail.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "json/reader.h"
#include "platform/log/log.h"

namespace vlqz::json {
namespace {

using data::DataSet;
using T = data::TFieldType;

struct Line {
  int id;
  const char* customer;
  const char* item;
  int qty;
};

// Gives an open dataset placed on its first row, or an empty one for no rows. key_name lets a test
// break the naming rule while the other columns stay the same.
DataSet Bookings(std::initializer_list<Line> rows, const char* key_name = "master_id") {
  DataSet ds;
  ds.AddField(key_name, T::ftInteger);
  ds.AddField("CustomerName", T::ftString, 20);
  ds.AddField("detail!Item", T::ftString, 20);
  ds.AddField("detail!Qty", T::ftInteger);
  ds.Open();
  for (const Line& r : rows) {
    ds.Append();
    ds.SetInteger(0, r.id);
    ds.SetText(1, r.customer);
    ds.SetText(2, r.item);
    ds.SetInteger(3, r.qty);
    ds.Post();
  }
  ds.First();
  return ds;
}

// Collects the log entries written while it lives.
class LogCapture {
 public:
  // The observer keeps this object's address, so the object must stay in place until the
  // destructor removes the observer; the mutex member already prevents copying and moving.
  LogCapture() {
    id_ = log::AddObserver([this](const log::Entry& e) {
      std::lock_guard lock(mu_);
      entries_.push_back(e);
    });
  }
  // Unregisters while mu_ and entries_ still exist, since the observer uses both.
  ~LogCapture() { log::RemoveObserver(id_); }
  std::vector<log::Entry> entries() {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  int id_;
  std::mutex mu_;
  std::vector<log::Entry> entries_;
};

TEST(MasterDetail, RecognisesTheNamingRule) {
  DataSet md = Bookings({});
  LogCapture capture;
  EXPECT_TRUE(IsMasterDetail(md));
  DataSet flat = Bookings({}, "Master_ID");
  EXPECT_FALSE(IsMasterDetail(flat));
  // Left closed, so the call itself has to open it.
  DataSet closed;
  closed.AddField("x_master_id", T::ftInteger);
  closed.AddField("detail!y", T::ftInteger);
  EXPECT_TRUE(IsMasterDetail(closed));
  EXPECT_TRUE(closed.Active());
  const auto entries = capture.entries();
  std::vector<std::string> answers;
  for (const auto& e : entries)
    if (e.label == "Is Master Detail") answers.push_back(e.value);
  EXPECT_EQ(answers, (std::vector<std::string>{"True", "False", "True"}));
}

TEST(MasterDetail, NestedRowArrayOfOrderedRows) {
  DataSet ds = Bookings({{1, "A", "Chair", 2}, {1, "A", "Table", 1}, {2, "B", "Lamp", 5}});
  LogCapture capture;
  const std::string json = MasterDetailtoJSON(ds, false);
  EXPECT_EQ(json,
            R"([{"master_id":1,"CustomerName":"A","detail":[{"master_id":1,"detail!Item":"Chair","detail!Qty":2},)"
            R"({"master_id":1,"detail!Item":"Table","detail!Qty":1}]},)"
            R"({"master_id":2,"CustomerName":"B","detail":[{"master_id":2,"detail!Item":"Lamp","detail!Qty":5}]}])");
  int field_entries = 0;
  std::string logged_answer;
  for (const auto& e : capture.entries()) {
    if (e.label == "Master Detaill - Detail Field") ++field_entries;
    if (e.label == "Master Detail. JSON String") logged_answer = e.value;
  }
  EXPECT_EQ(field_entries, 2 * 4);  // every column, once per master
  EXPECT_EQ(logged_answer, json);
}

TEST(MasterDetail, RowsOfOneMasterApartStayApart) {
  DataSet ds = Bookings({{1, "A", "Chair", 2}, {2, "B", "Lamp", 5}, {1, "A", "Table", 1}});
  // Masters follow runs of equal keys, but lines are gathered by key from the whole result, so
  // both objects for key 1 carry Chair and Table.
  const std::string both =
      R"([{"master_id":1,"detail!Item":"Chair","detail!Qty":2},{"master_id":1,"detail!Item":"Table","detail!Qty":1}])";
  EXPECT_EQ(MasterDetailtoJSON(ds, false),
            R"([{"master_id":1,"CustomerName":"A","detail":)" + both +
                "},"
                R"({"master_id":2,"CustomerName":"B","detail":[{"master_id":2,"detail!Item":"Lamp","detail!Qty":5}]},)"
                R"({"master_id":1,"CustomerName":"A","detail":)" +
                both + "}]");
}

TEST(MasterDetail, LastRowOfARunGivesTheMasterValues) {
  // CustomerName is no detail column, so the value from the first row appears nowhere in the
  // output.
  DataSet ds = Bookings({{4, "first", "x", 1}, {4, "last", "y", 2}, {-1, "neg", "z", 3}});
  const std::string json = MasterDetailtoJSON(ds, false);
  EXPECT_NE(json.find(R"({"master_id":4,"CustomerName":"last","detail":[)"), std::string::npos);
  EXPECT_EQ(json.find("first"), std::string::npos);
  // A master keyed -1 is a master like any other.
  EXPECT_NE(json.find(R"({"master_id":-1,"CustomerName":"neg","detail":[{"master_id":-1,)"), std::string::npos);
}

TEST(MasterDetail, NullKeyHasNoLines) {
  DataSet ds = Bookings({{1, "A", "Chair", 2}});
  // Field 0 stays unset, so the key is null. The master is still written, with its key as 0, and
  // its detail array holds one empty object.
  ds.Append();
  ds.SetText(1, "nobody");
  ds.Post();
  EXPECT_EQ(MasterDetailtoJSON(ds, false),
            R"([{"master_id":1,"CustomerName":"A","detail":[{"master_id":1,"detail!Item":"Chair","detail!Qty":2}]},)"
            R"({"master_id":0,"CustomerName":"nobody","detail":[{}]}])");
}

TEST(MasterDetail, NestedMetadata) {
  DataSet ds = Bookings({{1, "A", "Chair", 2}});
  // The nested column list stands as the type of the detail entry, and master_id is described at
  // both levels.
  EXPECT_EQ(MasterDetailtoJSON(ds, true),
            R"([{"label":"master_id","key":"master_id","type":"int"},)"
            R"({"label":"CustomerName","key":"CustomerName","type":"unicode"},)"
            R"({"label":"detail","key":"detail","type":[{"label":"master_id","key":"master_id","type":"int"},)"
            R"({"label":"detail!Item","key":"detail!Item","type":"unicode"},)"
            R"({"label":"detail!Qty","key":"detail!Qty","type":"int"}]}])");
}

TEST(MasterDetail, DataFormNeedsAColumnNamedMasterId) {
  DataSet ds;
  // Meets the naming rule without being the exact name, which separates the two forms: only the
  // data form fails.
  ds.AddField("x_master_id", T::ftInteger);
  ds.AddField("detail!y", T::ftInteger);
  ds.Open();
  ds.Append();
  ds.SetInteger(0, 1);
  ds.Post();
  EXPECT_THROW(MasterDetailtoJSON(ds, false), Error);
  EXPECT_NO_THROW(MasterDetailtoJSON(ds, true));
}

TEST(MasterDetail, CursorIsLeftWhereItWas) {
  DataSet ds = Bookings({{1, "A", "Chair", 2}, {2, "B", "Lamp", 5}});
  // Row 1 holds key 2; a cursor rewound to the first row would read 1 below.
  ds.MoveTo(1);
  MasterDetailtoJSON(ds, false);
  EXPECT_EQ(ds.AsInteger(0), 2);
}

TEST(DetailBody, CountAndRows) {
  // The later details array is empty, so a count of 2 shows that the first member of that name is
  // used.
  const std::string body =
      R"({"CustomerID":7,"details":[{"Item":"Caf\u00e9 chair","Qty":2},{"Item":"Café/Bar","Qty":1.50}],"details":[]})";
  EXPECT_EQ(GetJSONDetailCount(body), 2);
  EXPECT_EQ(GetJSONDetailRow(body, 0), "{\"Item\":\"Caf\xc3\xa9 chair\",\"Qty\":2}");
  // Characters above 127 survive as themselves (UTF-8).
  EXPECT_EQ(GetJSONDetailRow(body, 1), "{\"Item\":\"Caf\xc3\xa9\\/Bar\",\"Qty\":1.5}");
}

TEST(DetailBody, NotJsonCountsAsNoLines) {
  // The third body is well formed except for a lone e9 byte, which is not valid UTF-8.
  for (std::string_view body :
       {std::string_view("not json"), std::string_view(""), std::string_view("{\"details\":[{\"a\":\"caf\xe9\"}]}")}) {
    EXPECT_EQ(GetJSONDetailCount(body), 0) << body;
    EXPECT_EQ(GetJSONDetailRow(body, 0), "") << body;
  }
}

TEST(DetailBody, WrongShapesFail) {
  for (const char* body : {"[]", "{}", R"({"details":{}})", R"({"details":"x"})", "3"}) {
    EXPECT_THROW(GetJSONDetailCount(body), EMasterDetailException) << body;
    EXPECT_THROW(GetJSONDetailRow(body, 0), EMasterDetailException) << body;
  }
  const char* body = R"({"details":[{"a":1},5]})";
  // The count takes in elements of every kind, so the 5 is counted but cannot be fetched as a row.
  EXPECT_EQ(GetJSONDetailCount(body), 2);
  EXPECT_THROW(GetJSONDetailRow(body, 1), EMasterDetailException);
  EXPECT_THROW(GetJSONDetailRow(body, 2), EMasterDetailException);
  EXPECT_THROW(GetJSONDetailRow(body, -1), EMasterDetailException);
}

}  // namespace
}  // namespace vlqz::json
