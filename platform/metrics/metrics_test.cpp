/*
 * Feeds known events into the process-wide metrics, renders them with TextExposition and compares
 * the samples read back. ParseExposition both checks the text format and turns it into a map from
 * "name{labels}" to value, so a test can look up one sample by its written form. The metrics
 * outlive a single test, which is why the sequence test uses a route name of its own and the gauge
 * test removes what it added.
 */
#include "platform/metrics/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace vlqz::metrics {
namespace {

using namespace std::chrono_literals;

// The samples of an exposition, checked against the text format's rules on
// the way: every sample belongs to a family announced by "# HELP" and
// "# TYPE" lines before it, names and label names are valid, values are
// numbers. Keys are "name{labels}" exactly as written.
std::map<std::string, double> ParseExposition(const std::string& text) {
  // Group 1 is the metric name, group 2 the optional label block and group 4 the value. Label
  // values may hold spaces and escaped quotes.
  static const std::regex kSample(
      R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*",?)*\})? ([^ ]+)$)");
  static const std::regex kType(R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$)");
  std::map<std::string, double> samples;
  std::set<std::string> typed;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.empty() || line.rfind("# HELP ", 0) == 0) continue;
    if (std::regex_match(line, m, kType)) {
      // insert() returns false in second when the family is already there, so a repeated TYPE line
      // fails the test.
      EXPECT_TRUE(typed.insert(m[1]).second) << "family typed twice: " << line;
      continue;
    }
    if (!std::regex_match(line, m, kSample)) {
      ADD_FAILURE() << "not a sample line: " << line;
      continue;
    }
    const std::string name = m[1];
    bool announced = typed.count(name) > 0;
    // A histogram is announced under its base name but its samples carry a suffix:
    // "vlqz_http_request_duration_seconds_bucket" is looked up again without "_bucket".
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string s(suffix);
      if (!announced && name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
        announced = typed.count(name.substr(0, name.size() - s.size())) > 0;
    }
    EXPECT_TRUE(announced) << "sample before its family's TYPE line: " << line;
    // Cuts at the last space, since a label value may contain spaces too. std::stod throws when
    // the value does not start with a number, which fails the test.
    samples[line.substr(0, line.rfind(' '))] = std::stod(m[4]);
  }
  return samples;
}

TEST(MetricsTest, CountsAKnownSequenceExactly) {
  CountRequest("SequenceRoute", 200, 3ms);
  CountRequest("SequenceRoute", 200, 40ms);
  CountRequest("SequenceRoute", 422, 2s);
  CountWebHookPost("delivered");
  CountWebHookPost("delivered");
  CountWebHookPost("error_status");
  SetListenerConnected("Server7", true);
  SetPendingTriggerRows("Server7", 12);
  SetCertificateExpiry(1893456000);

  auto s = ParseExposition(TextExposition());
  // Looking up an absent key yields 0, so a sample that was not written fails against these
  // non-zero numbers.
  EXPECT_EQ(s[R"(vlqz_http_requests_total{route="SequenceRoute",status="200"})"], 2);
  EXPECT_EQ(s[R"(vlqz_http_requests_total{route="SequenceRoute",status="422"})"], 1);
  EXPECT_EQ(s[R"(vlqz_http_request_duration_seconds_count{route="SequenceRoute"})"], 3);
  // 0.003 + 0.040 + 2 seconds; compared with a tolerance because the sum is a floating-point one.
  EXPECT_NEAR(s[R"(vlqz_http_request_duration_seconds_sum{route="SequenceRoute"})"], 2.043, 1e-9);
  // Buckets are cumulative: 3 ms falls under 0.005, 40 ms joins it under 0.05, and 2 s makes three
  // under 2.5 and +Inf.
  EXPECT_EQ(s[R"(vlqz_http_request_duration_seconds_bucket{route="SequenceRoute",le="0.005"})"], 1);
  EXPECT_EQ(s[R"(vlqz_http_request_duration_seconds_bucket{route="SequenceRoute",le="0.05"})"], 2);
  EXPECT_EQ(s[R"(vlqz_http_request_duration_seconds_bucket{route="SequenceRoute",le="2.5"})"], 3);
  EXPECT_EQ(s[R"(vlqz_http_request_duration_seconds_bucket{route="SequenceRoute",le="+Inf"})"], 3);
  EXPECT_EQ(s[R"(vlqz_webhook_posts_total{result="delivered"})"], 2);
  EXPECT_EQ(s[R"(vlqz_webhook_posts_total{result="error_status"})"], 1);
  EXPECT_EQ(s[R"(vlqz_webhook_listener_connected{listener="Server7"})"], 1);
  EXPECT_EQ(s[R"(vlqz_webhook_pending_rows{listener="Server7"})"], 12);
  EXPECT_EQ(s["vlqz_certificate_expiry_timestamp_seconds"], 1893456000);

  SetListenerConnected("Server7", false);
  EXPECT_EQ(ParseExposition(TextExposition())[R"(vlqz_webhook_listener_connected{listener="Server7"})"], 0);
}

TEST(MetricsTest, ScrapedGaugesAreReadAtEveryScrapeAndAddUp) {
  double open = 3;
  // The callback holds a reference to the local "open", so it must be removed before the test
  // returns. The two gauges add up: 3 + 2 = 5, then 10 + 2 = 12 with no new registration.
  const int a = AddScrapedGauge(ScrapedGauge::kOpenConnections, [&] { return open; });
  const int b = AddScrapedGauge(ScrapedGauge::kOpenConnections, [] { return 2.0; });
  EXPECT_EQ(ParseExposition(TextExposition())["vlqz_http_open_connections"], 5);
  open = 10;
  EXPECT_EQ(ParseExposition(TextExposition())["vlqz_http_open_connections"], 12);
  RemoveScrapedGauge(a);
  RemoveScrapedGauge(b);
  EXPECT_EQ(ParseExposition(TextExposition())["vlqz_http_open_connections"], 0);
}

}  // namespace
}  // namespace vlqz::metrics
