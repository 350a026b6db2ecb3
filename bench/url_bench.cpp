// Benchmark (not a test): parses and admits every link of the URL conformance data, reporting links per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/link_admission.h"
#include "core/url/url.h"

namespace {

struct Case {
  std::string input;
  // Empty when the entry gives no base; the input is then parsed on its own.
  std::optional<plenatrix::url::Url> base;
};

// The data file: $PLENATRIX_URL_TEST_DATA, else ../shared/wpt-url/urltestdata.json next to the sources.
std::vector<Case> load_cases() {
  std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "../../shared/wpt-url/urltestdata.json";
  if (const char* override_path = std::getenv("PLENATRIX_URL_TEST_DATA")) path = override_path;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::vector<Case> cases;
  for (const auto& entry : nlohmann::json::parse(text.str())) {
    // The array mixes plain strings, which serve as remarks, with the case objects.
    if (!entry.is_object()) continue;
    Case c{entry["input"].get<std::string>(), std::nullopt};
    if (entry["base"].is_string()) c.base = plenatrix::url::parse(entry["base"].get<std::string>());
    cases.push_back(std::move(c));
  }
  return cases;
}

const std::vector<Case>& cases() {
  // Loaded on the first call and kept, so later calls, including repeated runs of the benchmark
  // function, don't read the file again.
  static const std::vector<Case> all = load_cases();
  return all;
}

void BM_ParseAndAdmit(benchmark::State& state) {
  // Fetched before the timed loop, which keeps reading and JSON parsing out of the measurement.
  const auto& all = cases();
  if (all.empty()) {
    state.SkipWithError("no cases: urltestdata.json not found");
    return;
  }
  std::size_t admitted = 0;
  for (auto _ : state) {
    for (const auto& c : all) {
      auto url = plenatrix::url::parse(c.input, c.base ? &*c.base : nullptr);
      // Admission is checked only for links that parsed, so rejected input costs the parse alone.
      if (url && plenatrix::is_supported_media_url(*url)) ++admitted;
    }
  }
  // Using the count keeps the optimizer from dropping the loop's work as unneeded.
  benchmark::DoNotOptimize(admitted);
  // One iteration goes through the whole list, so the total is iterations times cases, which
  // kIsRate divides by the elapsed time: 100 iterations over 500 cases in 2 s give 25,000 links/s.
  state.counters["links/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * all.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAndAdmit)->Unit(benchmark::kMicrosecond);

void BM_ParseTypicalMediaLink(benchmark::State& state) {
  const std::string link = "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG";
  for (auto _ : state) {
    auto url = plenatrix::url::parse(link);
    benchmark::DoNotOptimize(url && plenatrix::is_supported_media_url(*url));
  }
  // Here an iteration handles a single link, so the iteration count is the link count.
  state.counters["links/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseTypicalMediaLink);

}  // namespace

BENCHMARK_MAIN();
