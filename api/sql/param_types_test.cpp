/*
 * Checks that GetParamTypes gives the parse lock back on each way out: with a list, without one
 * and by exception. Each test makes its own ParseLock instead of using the process-wide one, so
 * the counts start at zero. Some tests also follow the steps through log entries, gathered by an
 * observer that lives as long as the test.
 */
#include "api/sql/param_types.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "api/sql/fake_catalog.h"
#include "base/error.h"
#include "platform/log/log.h"

namespace vlqz::api {
namespace {

using data::TFieldType;

class Labels {
 public:
  Labels() {
    id_ = log::AddObserver([this](const log::Entry& e) {
      std::lock_guard lock(mutex_);
      entries_.push_back(e.label + "|" + e.value);
    });
  }
  // The callback uses the members through `this`, so it is removed before they are destroyed.
  ~Labels() { log::RemoveObserver(id_); }
  bool Has(const std::string& entry) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      if (e == entry) return true;
    return false;
  }

 private:
  int id_;
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class ThrowingCatalog : public SchemaCatalog {
 public:
  // Throws from inside the analysis, while the hold is still alive.
  std::optional<TFieldType> ColumnType(std::string_view, std::string_view) const override {
    throw vlqz::Error("metadata gone");
  }
  bool HasTable(std::string_view) const override { return true; }
};

TEST(GetParamTypes, ReturnsTheListAfterTheHoldEnded) {
  ParseLock lock;
  FakeCatalog catalog;
  catalog.Add("Item", "Barcode", TFieldType::ftString);
  Labels labels;
  auto list = GetParamTypes("SELECT * FROM Item WHERE Barcode = :bc AND :x = 1", &catalog, lock, {});
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->valid());
  ASSERT_EQ(list->entries().size(), 2u);
  EXPECT_EQ(list->entries()[0].type, TFieldType::ftString);
  EXPECT_TRUE(labels.Has("Paramcount|2"));
  // The typing and binding that use the list run without the lock.
  EXPECT_FALSE(lock.Taken());
  EXPECT_EQ(lock.SQL_Lock_Count(), 0);
  // The 1 is the holder count before the decrement, which is why the count above is already 0.
  EXPECT_TRUE(labels.Has("Leaving critical section - |1"));
}

TEST(GetParamTypes, NoListReleasesTheLockBeforeReturning) {
  ParseLock lock;
  FakeCatalog catalog;
  Labels labels;
  EXPECT_EQ(GetParamTypes("CREATE TABLE X (A INTEGER)", &catalog, lock, {}), nullptr);
  EXPECT_TRUE(labels.Has("Unsupported SQL - Sleep mode ON|"));
  EXPECT_FALSE(lock.Taken());
  // Without a catalogue the analysis still runs under the lock, and its result is then dropped.
  EXPECT_EQ(GetParamTypes("SELECT :a FROM Item", nullptr, lock, {}), nullptr);  // no metadata access
  EXPECT_FALSE(lock.Taken());
  EXPECT_EQ(lock.SQL_Lock_Count(), 0);
}

TEST(GetParamTypes, AnErrorReleasesTheLockAndReachesTheCaller) {
  ParseLock lock;
  ThrowingCatalog catalog;
  EXPECT_THROW(GetParamTypes("SELECT * FROM Item WHERE Barcode = :bc", &catalog, lock, {}), vlqz::Error);
  // Unwinding destroys the hold, which frees the lock before the caller sees the error.
  EXPECT_FALSE(lock.Taken());
  EXPECT_EQ(lock.SQL_Lock_Count(), 0);
}

TEST(GetParamTypes, AQueryWithoutParametersTakesAndReleasesTheLockOnce) {
  ParseLock lock;
  FakeCatalog catalog;
  catalog.Add("Item", "Barcode", TFieldType::ftString);
  Labels labels;
  auto list = GetParamTypes("SELECT * FROM Item", &catalog, lock, {});
  ASSERT_NE(list, nullptr);
  // No parameters give an empty list, not a null one, so callers can tell this from a statement
  // that was not analysed.
  EXPECT_TRUE(list->entries().empty());
  EXPECT_TRUE(labels.Has("Got critical lock - |1"));
  EXPECT_TRUE(labels.Has("Leaving critical section - |1"));
  EXPECT_FALSE(lock.Taken());
}

}  // namespace
}  // namespace vlqz::api
