// Encoding speed of the row array: a 100,000-row in-memory dataset of a
// realistic column mix (integers, short texts with some escapes, a date-time,
// a float, a boolean) written as JSON. Reports rows/s and MB/s of JSON, and
// the process's peak memory against the JSON text's size.
//
// Goal: at least 100 MB/s of JSON from encoding alone, peak memory (the
// dataset included) under 3 x the JSON text.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "data/datetime.h"
#include "json/dataset_converter.h"
#include "platform/log/log.h"

namespace {

using vlqz::data::DataSet;
using T = vlqz::data::TFieldType;

constexpr int kRows = 100'000;

// Peak resident memory when main() started, before any dataset existed.
double g_baseline_rss = 0;

double PeakRssBytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0;  // kB on Linux
}

DataSet MakeBookings(int rows) {
  DataSet ds;
  ds.AddField("BookingID", T::ftInteger);
  ds.AddField("CustomerID", T::ftLargeint);
  ds.AddField("Code", T::ftString, 12);
  ds.AddField("Description", T::ftWideString, 60);
  ds.AddField("Depot", T::ftString, 20);
  ds.AddField("Qty", T::ftSmallint);
  ds.AddField("Rate", T::ftFloat);
  ds.AddField("Starts", T::ftDateTime);
  ds.AddField("Returned", T::ftBoolean);
  ds.AddField("Notes", T::ftMemo);
  ds.Open();
  static const char* kItems[] = {"Scaffold tower 6m",        "Generator 5kVA / diesel", "Mini digger \"1.5t\"",
                                 "Caf\xc3\xa9 chairs (set)", "Pressure washer",         "Floor sander"};
  static const char* kDepots[] = {"North", "South/East", "Harbour", "Airport"};
  const double base = vlqz::data::EncodeDate(2024, 1, 1);
  char code[16];
  for (int r = 0; r < rows; ++r) {
    ds.Append();
    ds.SetInteger(0, 100000 + r);
    ds.SetInteger(1, 5'000'000'000LL + r % 977);
    std::snprintf(code, sizeof code, "BK-%06d", r);
    ds.SetText(2, code);
    ds.SetText(3, kItems[r % 6]);
    ds.SetText(4, kDepots[r % 4]);
    ds.SetInteger(5, 1 + r % 12);
    ds.SetFloat(6, 12.5 + (r % 1000) * 0.37);
    ds.SetDateTime(7, base + (r % 366) + (r % 86400) / 86400.0);
    ds.SetBoolean(8, r % 3 == 0);
    if (r % 5 == 0) {
      ds.SetText(9, "Deliver before 9am\r\ncall site first");
    } else {
      ds.SetNull(9);
    }
    ds.Post();
  }
  return ds;
}

// Encoding runs first: peak memory is process-wide and never goes down.
void BM_EncodeRowArray(benchmark::State& state) {
  DataSet ds = MakeBookings(kRows);
  std::size_t json_bytes = 0;
  for (auto _ : state) {
    auto json = vlqz::json::DataSetJson(ds).AsJSONArray();
    json_bytes = json->size();
    benchmark::DoNotOptimize(json->data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(json_bytes));
  const double peak = PeakRssBytes();
  state.counters["json_MB"] = json_bytes / 1e6;
  state.counters["dataset_MB"] = ds.MemoryUsage() / 1e6;
  state.counters["peak_rss_MB"] = peak / 1e6;
  // Peak growth since start (dataset + JSON text + buffers) over the text size.
  state.counters["peak_over_json"] = (peak - g_baseline_rss) / static_cast<double>(json_bytes);
}
BENCHMARK(BM_EncodeRowArray)->Unit(benchmark::kMillisecond);

void BM_BuildDataSet(benchmark::State& state) {
  for (auto _ : state) {
    DataSet ds = MakeBookings(kRows);
    benchmark::DoNotOptimize(ds.RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BuildDataSet)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_baseline_rss = PeakRssBytes();
  vlqz::log::Options quiet;
  quiet.to_stderr = false;
  quiet.live = false;
  vlqz::log::Configure(quiet);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
