/*
 * Exercises the delivery history against a real SQLite file in a test folder, so each test covers
 * the shared SQL together with the SQLite runner. Tests feed attempts in through Record, move rows
 * between states with SetAside, QueueRedelivery and Delivered, and read the outcome back with
 * Attempts, Rows and Summarize. The times are small made-up numbers passed in by the tests, so the
 * expected order and limits do not depend on the clock. The last test checks the text cut on its
 * own, without a file.
 */
#include "webhooks/history/delivery_history.h"

#include <gtest/gtest.h>

#include "base/test_folder.h"

namespace vlqz::webhooks {
namespace {

constexpr char kKeyA[] = "{0B5E0000-0000-4000-8000-00000000000A}";
constexpr char kKeyB[] = "{0B5E0000-0000-4000-8000-00000000000B}";

// The attempt number is passed as 0 because Record works out the number itself and returns it. The
// duration is fixed at 7, which the first test reads back.
Attempt At(std::int64_t row, const char* key, const char* url, std::int64_t at_ms, int status,
           std::string answer = "ok", const char* source = "Demo") {
  return Attempt{source, row, key, url, 0, at_ms, 7, status, std::move(answer)};
}

class DeliveryHistoryTest : public ::testing::Test {
 protected:
  // Each call opens a new connection to the same file in folder_, so a second Open within a test
  // sees what the first one wrote.
  std::unique_ptr<DeliveryHistory> Open() { return OpenSqliteHistory(folder_ / kHistoryFileName); }
  testing::TestFolder folder_;
};

TEST_F(DeliveryHistoryTest, AttemptsAreNumberedPerRowAndUrlAndListedWithWhatTheyGot) {
  auto h = Open();
  EXPECT_EQ(h->Record(At(1, kKeyA, "http://a", 1000, 500, "down")), 1);
  EXPECT_EQ(h->Record(At(1, kKeyA, "http://b", 1001, 0, "connection refused")), 1);
  EXPECT_EQ(h->Record(At(1, kKeyA, "http://a", 2000, 200, "fine")), 2);
  EXPECT_EQ(h->Record(At(2, kKeyB, "http://a", 2500, 200)), 1);
  EXPECT_EQ(h->Record(At(1, kKeyA, "http://a", 3000, 200, "again", "Other")), 1);  // another source

  // Attempts come back ordered by at_ms, so the indexes below follow the times 1000, 1001, 2000
  // and 2500. The fifth attempt belongs to source "Other" and is filtered out.
  const std::vector<Attempt> all = h->Attempts({"Demo", "", 0});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].url, "http://a");
  EXPECT_EQ(all[0].status, 500);
  EXPECT_EQ(all[0].answer, "down");
  EXPECT_EQ(all[0].duration_ms, 7);
  EXPECT_EQ(all[1].status, 0);
  EXPECT_EQ(all[1].answer, "connection refused");
  EXPECT_EQ(all[2].attempt, 2);
  EXPECT_EQ(all[2].at_ms, 2000);

  struct Case {
    HistoryFilter filter;
    std::size_t count;
  };
  // An empty source or key and a since_ms of 0 each leave that condition out. The limit is
  // inclusive: since 2000 finds the Demo attempts at 2000 and 2500.
  const Case cases[] = {
      {{"", "", 0}, 5},
      {{"Demo", kKeyB, 0}, 1},
      {{"Demo", "{0b5e0000-0000-4000-8000-00000000000a}", 0}, 3},  // the key in any case
      {{"Demo", "", 2000}, 2},
      {{"Nobody", "", 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(h->Attempts(c.filter).size(), c.count) << c.filter.key << c.filter.since_ms;
}

TEST_F(DeliveryHistoryTest, AFailedAttemptMakesTheRowPendingUntilItIsDelivered) {
  auto h = Open();
  h->Record(At(5, kKeyA, "http://a", 1000, 503, "first"));
  h->Record(At(5, kKeyA, "http://a", 2000, 503, "second"));
  // Two failures of the same row and URL share one pending entry: the second replaces the error
  // text but leaves the start time of the first.
  std::vector<RowEntry> pending = h->Rows(RowState::kPending, {});
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].row, 5);
  EXPECT_EQ(pending[0].since_ms, 1000);  // the first failure
  EXPECT_EQ(pending[0].last_error, "second");
  EXPECT_EQ(pending[0].key, kKeyA);
  h->Record(At(5, kKeyA, "http://a", 3000, 200));
  // The successful attempt recorded above does not touch the row's state; this call is what
  // removes the pending entry.
  h->Delivered("Demo", 5);
  EXPECT_TRUE(h->Rows(RowState::kPending, {}).empty());
}

TEST_F(DeliveryHistoryTest, ASetAsideRowIsFailedUntilQueuedAndDelivered) {
  auto h = Open();
  h->Record(At(9, kKeyA, "http://a", 1000, 500, "down"));
  // Setting the row aside replaces its pending entry with a failed one, dated 5000 by this call
  // and not 1000 by the attempt.
  h->SetAside("Demo", 9, kKeyA, "http://a", "down", 5000);
  EXPECT_TRUE(h->Rows(RowState::kPending, {}).empty());
  std::vector<RowEntry> failed = h->Rows(RowState::kFailed, {"Demo", kKeyA, 0});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].since_ms, 5000);
  EXPECT_EQ(failed[0].last_error, "down");

  // An empty URL is stored as it is and forms part of the entry's identity, so the second call
  // updates the same entry instead of adding one.
  h->QueueRedelivery("Demo", 9, "", 6000);
  h->QueueRedelivery("Demo", 9, "", 6001);  // twice: still one entry
  std::vector<RowEntry> queued = h->Rows(RowState::kRedeliver, {"Demo", "", 0});
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].url, "");
  EXPECT_EQ(queued[0].key, kKeyA);                       // from the attempts
  EXPECT_EQ(h->Rows(RowState::kFailed, {}).size(), 1u);  // failed until it is delivered
  h->Delivered("Demo", 9);
  EXPECT_TRUE(h->Rows(RowState::kFailed, {}).empty());
  EXPECT_TRUE(h->Rows(RowState::kRedeliver, {}).empty());
}

TEST_F(DeliveryHistoryTest, PruningRemovesOnlyAttemptsBeforeTheLimitAndKeepsRowStates) {
  auto h = Open();
  // The time doubles as the row id, giving four rows with one failed attempt each and therefore
  // four pending entries.
  for (std::int64_t at : {1000, 1999, 2000, 3000}) h->Record(At(at, kKeyA, "http://a", at, 500));
  h->SetAside("Demo", 1000, kKeyA, "http://a", "down", 1000);
  // The limit itself is kept: 1000 and 1999 go, 2000 stays. Row 1000 loses its attempt here, yet
  // its failed entry must survive.
  EXPECT_EQ(h->Prune(2000), 2);
  std::vector<std::int64_t> left;
  for (const Attempt& a : h->Attempts({})) left.push_back(a.at_ms);
  EXPECT_EQ(left, (std::vector<std::int64_t>{2000, 3000}));
  EXPECT_EQ(h->Rows(RowState::kFailed, {}).size(), 1u);
  EXPECT_EQ(h->Prune(2000), 0);
}

TEST_F(DeliveryHistoryTest, TheFileKeepsTheHistoryForTheNextProcess) {
  // The temporary history is destroyed at the end of this statement, which closes its connection
  // before the file is opened again.
  Open()->Record(At(1, kKeyA, "http://a", 1000, 200, "kept"));
  auto again = Open();
  ASSERT_EQ(again->Attempts({}).size(), 1u);
  EXPECT_EQ(again->Attempts({})[0].answer, "kept");
  // Number 2 shows that numbering continues from what the file holds, not from a counter in
  // memory.
  EXPECT_EQ(again->Record(At(1, kKeyA, "http://a", 1100, 200)), 2);
}

TEST_F(DeliveryHistoryTest, TheSummaryCountsPendingAndFailedRowsAndShowsTheLatestFailure) {
  auto h = Open();
  struct Step {
    Attempt attempt;
    std::size_t pending, failed;
    const char* last_error;
  };
  // The steps build on each other in one history, so each row states the totals after all steps so
  // far. Step 5 is recorded last for Demo but carries time 1500, so the failure at 3000 remains
  // the latest.
  const Step steps[] = {
      {At(1, kKeyA, "http://a", 1000, 200, "fine"), 0, 0, ""},
      {At(2, kKeyA, "http://a", 2000, 500, "down"), 1, 0, "HTTP 500: down"},
      {At(3, kKeyB, "http://b", 3000, 0, "Connection refused"), 2, 0, "Connection refused"},
      {At(2, kKeyA, "http://a", 4000, 200, "fine"), 2, 0, "Connection refused"},   // a success hides no failure
      {At(4, kKeyA, "http://a", 1500, 404, "older"), 3, 0, "Connection refused"},  // the latest by time
      {At(9, kKeyA, "http://a", 9000, 503, "other listener", "Other"), 3, 0, "Connection refused"},
  };
  for (const Step& s : steps) {
    h->Record(s.attempt);
    const DeliverySummary summary = Summarize(*h, "Demo");
    EXPECT_EQ(summary.pending, s.pending) << s.attempt.at_ms;
    EXPECT_EQ(summary.failed, s.failed) << s.attempt.at_ms;
    EXPECT_EQ(summary.last_error, s.last_error) << s.attempt.at_ms;
  }
  // Row 3 moves from pending to failed, so the three pending rows become two and the failed count
  // rises to one.
  h->SetAside("Demo", 3, kKeyB, "http://b", "Connection refused", 5000);
  const DeliverySummary after = Summarize(*h, "Demo");
  EXPECT_EQ(after.pending, 2u);  // rows 2 and 4: a success alone does not clear a row, Delivered does
  EXPECT_EQ(after.failed, 1u);
}

TEST(KeptTextTest, CutsAtTheLimitButNeverInsideACharacter) {
  const std::string long_ascii(2000, 'x');
  EXPECT_EQ(KeptText(long_ascii).size(), kKeptAnswerBytes);
  EXPECT_EQ(KeptText("short"), "short");
  // "é" is two bytes: a cut after its first byte keeps neither.
  EXPECT_EQ(KeptText("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(KeptText("ab\xC3\xA9", 4), "ab\xC3\xA9");
}

}  // namespace
}  // namespace vlqz::webhooks
