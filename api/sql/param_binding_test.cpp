/*
 * Checks where a parameter's type comes from, in which modes its value is bound, and how texts
 * convert or fail. The tests build header lines or a ParameterList by hand, run the binding
 * functions on fresh parameters and compare type, value, error text or log entries. Two helpers
 * change process state while they are in scope, one the TZ variable and the other the set of log
 * observers, and undo it in their destructors, so a failing test also cleans up. The float cases
 * that go through BindParam need '.' as the process locale's separator, which the C locale at
 * program start has.
 */
#include "api/sql/param_binding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "data/datetime.h"
#include "platform/log/log.h"

namespace vlqz::api {
namespace {

using data::TFieldType;
using enum data::TFieldType;

// Sets TZ for one test and restores it.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value is copied into a string because setenv may invalidate the pointer from getenv.
    // An unset TZ stays nullopt, so the destructor can tell it from an empty one.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // The closing tzset makes the C library take up the restored zone at once.
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Collects log entries as "label|value" for as long as it lives. The callback holds `this`, so the
// object must stay in place, and the destructor removes the observer before the members go away.
class Entries {
 public:
  Entries() {
    id_ = log::AddObserver([this](const log::Entry& e) {
      std::lock_guard lock(mutex_);
      all_.push_back(e.label + "|" + e.value);
    });
  }
  ~Entries() { log::RemoveObserver(id_); }
  // Returns a copy made under the mutex, so a caller can search it while new entries arrive.
  std::vector<std::string> All() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  int id_;
  std::mutex mutex_;
  std::vector<std::string> all_;
};

// Builds a list without running the analyzer. `valid` is set apart from the entries, so a list can
// be invalid and still name types.
std::unique_ptr<ParameterList> ListOf(std::vector<AnalyzedParam> params, bool valid) {
  SqlAnalysis a;
  a.valid = valid;
  a.params = std::move(params);
  return std::make_unique<ParameterList>(std::move(a));
}

// The request names are in lower case and still match, and the blank after "ftInteger" does not
// spoil the type name.
TEST(ParamHeader, TypesParametersWhenTheAnalyzerGivesNoList) {
  const std::string sql =
      "/*\n<Params>\nBarcode=ftString\nID=ftInteger \n</Params>\n*/\nUPDATE Item SET Barcode=:Barcode WHERE ID=:ID";
  auto header = HeaderWhenNeeded(nullptr, sql, sql::HeaderTrim::kWholeLine);
  data::Params params;
  params.Add("Barcode");
  params.Add("ID");
  TypeAndBindParams(params, nullptr, header, {{"barcode", "X1"}, {"id", "12"}}, QueryMode::kData);
  EXPECT_EQ(params[0].type(), ftString);
  EXPECT_EQ(params[0].value(), data::Value::Text("X1"));
  EXPECT_EQ(params[1].type(), ftInteger);
  EXPECT_EQ(params[1].value().AsInt64(), 12);
}

TEST(ParamHeader, BlanksAroundEqualsDependOnThePipeline) {
  const std::string sql = "/* <Params>\nID = ftInteger\n</Params> */ SELECT * FROM T WHERE ID = :ID";
  // The same header line gives a type with one trim and ftUnknown with the other. No values are
  // passed, and kMeta does not bind, so the parameter stays null both times.
  for (auto [trim, expected] :
       {std::pair{sql::HeaderTrim::kNameAndType, ftInteger}, std::pair{sql::HeaderTrim::kWholeLine, ftUnknown}}) {
    data::Params params;
    params.Add("ID");
    TypeAndBindParams(params, nullptr, HeaderWhenNeeded(nullptr, sql, trim), {}, QueryMode::kMeta);
    EXPECT_EQ(params[0].type(), expected);
    EXPECT_TRUE(params[0].IsNull());
  }
}

TEST(ParamHeader, TypeNamesAndMissingHeader) {
  data::Params params;
  params.Add("A");
  params.Add("B");
  params.Add("C");
  // "ftboolean" names a type whatever its case, "Boolean" without the prefix does not, and C has
  // no line at all.
  TypeAndBindParams(params, nullptr, {{"a", "ftboolean"}, {"B", "Boolean"}, {"A", "ftString"}}, {}, QueryMode::kParams);
  EXPECT_EQ(params[0].type(), ftBoolean);  // the first line of a name decides
  EXPECT_EQ(params[1].type(), ftUnknown);
  EXPECT_EQ(params[2].type(), ftUnknown);

  // "<params>" without "</params>" and no list.
  auto header = HeaderWhenNeeded(nullptr, "/* <params>\nA=ftString */ SELECT :A", sql::HeaderTrim::kNameAndType);
  // An unclosed header yields no lines, which together with the null list leaves no source for
  // types and leads to the error.
  EXPECT_TRUE(header.empty());
  try {
    TypeAndBindParams(params, nullptr, header, {}, QueryMode::kData);
    FAIL() << "no error";
  } catch (const vlqz::Error& e) {
    EXPECT_STREQ(e.what(), "Unable to Parse SQL for Parameters");
  }
  // With no parameters the function returns before it looks for a source, so the same lack of list
  // and header is accepted.
  data::Params none;
  EXPECT_NO_THROW(TypeAndBindParams(none, nullptr, {}, {}, QueryMode::kData));
}

TEST(ParamList, ValidListIsUsedAndInvalidOneOnlyWithoutHeader) {
  const std::string sql = "/* <Params>\nID=ftString\n</Params> */ SELECT * FROM T WHERE ID = :ID";
  auto valid = ListOf({{"ID", ftInteger}}, true);
  EXPECT_TRUE(HeaderWhenNeeded(valid.get(), sql, sql::HeaderTrim::kNameAndType).empty());
  // An invalid list makes HeaderWhenNeeded read the header, where the valid one above made it skip
  // the text.
  auto invalid = ListOf({{"ID", ftLargeint}, {"id", ftFloat}}, false);
  EXPECT_EQ(sql::HeaderTypeOf(HeaderWhenNeeded(invalid.get(), sql, sql::HeaderTrim::kNameAndType), "id"), "ftString");

  data::Params params;
  params.Add("ID");
  TypeAndBindParams(params, valid.get(), {}, {}, QueryMode::kMeta);
  EXPECT_EQ(params[0].type(), ftInteger);
  // The list's names match exactly: "id" is not "ID".
  TypeAndBindParams(params, invalid.get(), {}, {}, QueryMode::kMeta);
  // TypeAndBindParams does not ask whether the list is valid: without header lines an invalid one
  // still decides the type.
  EXPECT_EQ(params[0].type(), ftLargeint);
  // Of two list entries with one name the last wins, the reverse of the rule for header lines.
  auto later = ListOf({{"ID", ftSmallint}, {"ID", ftWord}}, true);
  TypeAndBindParams(params, later.get(), {}, {}, QueryMode::kMeta);
  EXPECT_EQ(params[0].type(), ftWord);
}

TEST(Binding, ModesThatBindAndModesThatOnlyType) {
  auto list = ListOf({{"ID", ftInteger}}, true);
  for (QueryMode mode : {QueryMode::kData, QueryMode::kPostMaster, QueryMode::kPostDetail, QueryMode::kMeta,
                         QueryMode::kParams, QueryMode::kField}) {
    data::Params params;
    params.Add("ID");
    // Both request lines match the name when case is ignored, so 5 rather than 7 shows that order
    // decides.
    TypeAndBindParams(params, list.get(), {}, {{"ID", "5"}, {"id", "7"}}, mode);
    EXPECT_EQ(params[0].type(), ftInteger);
    // The binding modes are spelled out here instead of asking BindsValues, so a change there
    // makes this test fail.
    bool binds = mode == QueryMode::kData || mode == QueryMode::kPostMaster || mode == QueryMode::kPostDetail;
    EXPECT_EQ(params[0].IsNull(), !binds) << static_cast<int>(mode);
    if (binds) {
      EXPECT_EQ(params[0].value().AsInt64(), 5) << "the first line wins";
    }
  }
}

TEST(Binding, ValuesByType) {
  struct Case {
    TFieldType type;
    const char* text;
    data::Value expected;
  };
  // The integer cases include the lowest 32-bit value and a leading blank. For booleans only the
  // letters "true" count, in any case and anywhere in the text, so "untrue" is true while "1" and
  // "yes" are false.
  for (const Case& c :
       {Case{ftString, "", data::Value::Text("")}, Case{ftWideMemo, "a b", data::Value::Text("a b")},
        Case{ftInteger, "-2147483648", data::Value::Integer(-2147483648LL)},
        Case{ftSmallint, " 42", data::Value::Integer(42)}, Case{ftBoolean, "True", data::Value::Boolean(true)},
        Case{ftBoolean, "TRUE", data::Value::Boolean(true)}, Case{ftBoolean, "untrue", data::Value::Boolean(true)},
        Case{ftBoolean, "1", data::Value::Boolean(false)}, Case{ftBoolean, "yes", data::Value::Boolean(false)},
        Case{ftBoolean, "", data::Value::Boolean(false)}, Case{ftFloat, "2.5", data::Value::Float(2.5)},
        Case{ftCurrency, "-1e3", data::Value::Float(-1000)}}) {
    data::Param p("P", c.type);
    BindParam(p, c.type, {{"p", c.text}});
    // The kind is compared too, since equal text alone would not tell the integer 42 from the text
    // "42".
    EXPECT_EQ(p.value().kind(), c.expected.kind()) << c.text;
    EXPECT_EQ(p.value().AsString(), c.expected.AsString()) << c.text;
  }
}

TEST(Binding, ConversionFailures) {
  struct Case {
    TFieldType type;
    const char* text;
    const char* message;
  };
  // The values sit just outside what is accepted: 2147483648 is one above the 32-bit maximum, and
  // February 2024 has 29 days, not 30.
  for (const Case& c : {Case{ftInteger, "", "'' is not a valid integer value"},
                        Case{ftInteger, "2147483648", "'2147483648' is not a valid integer value"},
                        Case{ftByte, "1.5", "'1.5' is not a valid integer value"},
                        Case{ftFloat, "abc", "'abc' is not a valid floating point value"},
                        Case{ftSingle, "", "'' is not a valid floating point value"},
                        Case{ftDate, "01/03/2024", "'01/03/2024' is not a valid ISO 8601 date"},
                        Case{ftDateTime, "2024-02-30", "'2024-02-30' is not a valid ISO 8601 date"},
                        Case{ftTime, "2024-03-01T25:00", "'2024-03-01T25:00' is not a valid ISO 8601 date"}}) {
    data::Param p("P", c.type);
    try {
      BindParam(p, c.type, {{"P", c.text}});
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const vlqz::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The setter is not reached when the conversion throws.
    EXPECT_TRUE(p.IsNull());
  }
}

TEST(Binding, MissingValueAndUnknownTypeAreLoggedAndLeaveNull) {
  Entries entries;
  data::Param missing("Gone", ftString);
  BindParam(missing, ftString, {{"Other", "1"}});
  EXPECT_TRUE(missing.IsNull());
  data::Param odd("Blob", ftUnknown);
  // The type passed in decides, not the parameter's own: `odd` was created as ftUnknown, yet the
  // number logged is that of ftBlob.
  BindParam(odd, ftBlob, {{"Blob", "x"}});
  EXPECT_TRUE(odd.IsNull());
  auto all = entries.All();
  // The entries are searched rather than compared as a whole, so other log output does not matter.
  EXPECT_NE(std::find(all.begin(), all.end(), "Parameter not found in data from remote|Gone"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "Unknown Param TypeBlob|15"), all.end());
}

TEST(Binding, FailureKeepsEarlierValuesBound) {
  auto list = ListOf({{"A", ftInteger}, {"B", ftInteger}}, true);
  data::Params params;
  params.Add("A");
  params.Add("B");
  // Parameters are bound in order, so A has its value before the text "x" makes B throw.
  EXPECT_THROW(TypeAndBindParams(params, list.get(), {}, {{"A", "1"}, {"B", "x"}}, QueryMode::kData), vlqz::Error);
  EXPECT_EQ(params[0].value().AsInt64(), 1);
  EXPECT_TRUE(params[1].IsNull());
}

TEST(LocaleFloat, UsesTheGivenDecimalSeparatorOnly) {
  EXPECT_DOUBLE_EQ(ReadLocaleFloat("1,25", ','), 1.25);
  // Reading stops at the '.', and the leftover text is an error.
  EXPECT_THROW(ReadLocaleFloat("1.25", ','), vlqz::Error);
  EXPECT_DOUBLE_EQ(ReadLocaleFloat(" +3.5E2 ", '.'), 350);
  EXPECT_DOUBLE_EQ(ReadLocaleFloat(".5", '.'), 0.5);
  // These fail at different checks: ".", "inf", "nan" and "--1" have no mantissa digit, "1e" has
  // no exponent digit, and "1,000.5", "0x10" and "1 2" leave text over.
  for (const char* bad : {"1,000.5", ".", "1e", "0x10", "inf", "nan", "1 2", "--1"})
    EXPECT_THROW(ReadLocaleFloat(bad, '.'), vlqz::Error) << bad;
}

TEST(Iso8601, ConvertsToLocalTimeThroughTz) {
  ScopedTz tz("UTC-1");  // one hour ahead of UTC
  const double march2 = data::EncodeDate(2024, 3, 2);
  struct Case {
    const char* text;
    double expected;
  };
  // Each text is brought to UTC and then moved one hour ahead. 20:00-0330 is 23:30 UTC and so
  // 00:30 on 2 March; the bare date is midnight UTC and so 01:00.
  for (const Case& c : {Case{"2024-03-01T23:30:00+00:00", march2 + data::EncodeTime(0, 30, 0, 0)},
                        Case{"2024-03-01T23:30:00Z", march2 + data::EncodeTime(0, 30, 0, 0)},
                        Case{"2024-03-01T23:30", march2 + data::EncodeTime(0, 30, 0, 0)},
                        Case{"2024-03-02T01:30:15.250+01:00", march2 + data::EncodeTime(1, 30, 15, 250)},
                        Case{"2024-03-01T20:00-0330", march2 + data::EncodeTime(0, 30, 0, 0)},
                        Case{"2024-03-02", march2 + data::EncodeTime(1, 0, 0, 0)}}) {
    // The tolerance is in days: 1e-9 is about 0.09 ms, fine enough to notice a wrong millisecond.
    EXPECT_NEAR(ReadIso8601Local(c.text), c.expected, 1e-9) << c.text;
  }

  data::Param date("D", ftDate), time("T", ftTime), stamp("S", ftDateTime);
  const RequestValues v{
      {"D", "2024-03-01T23:30:00+00:00"}, {"T", "2024-03-01T23:30:00+00:00"}, {"S", "2024-03-01T23:30:00+00:00"}};
  BindParam(date, ftDate, v);
  BindParam(time, ftTime, v);
  BindParam(stamp, ftDateTime, v);
  // The date is compared exactly because truncation leaves a whole number. It is 2 March although
  // the text says 1 March.
  EXPECT_EQ(date.value().float_value(), march2);
  EXPECT_NEAR(time.value().float_value(), data::EncodeTime(0, 30, 0, 0), 1e-9);
  EXPECT_NEAR(stamp.value().float_value(), march2 + data::EncodeTime(0, 30, 0, 0), 1e-9);
}

TEST(Iso8601, FollowsAChangeOfTz) {
  const char* text = "2024-07-01T12:00:00Z";
  double in_utc, in_minus5;
  {
    ScopedTz tz("UTC0");
    in_utc = ReadIso8601Local(text);
  }
  {
    // POSIX zone strings count westward as positive, so "UTC+5" is five hours behind UTC and noon
    // becomes 07:00. The separate scopes restore TZ between the two readings.
    ScopedTz tz("UTC+5");
    in_minus5 = ReadIso8601Local(text);
  }
  EXPECT_NEAR(in_utc - in_minus5, 5.0 / 24, 1e-9);
}

}  // namespace
}  // namespace vlqz::api
