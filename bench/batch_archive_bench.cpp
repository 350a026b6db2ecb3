// Benchmark (not a test): packing produced files into the stored batch archive against `cp` of the same
// files on the same disk. Total size: $PLENATRIX_BENCH_MB megabytes (default 2048) in eight files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "batch_convert/batch_archive.h"
#include "core/tool_runner.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks share one instance, so packing and copying work on the same eight originals and
// `total` serves both as the byte count of one round.
struct Workspace {
  fs::path root;
  std::vector<fs::path> originals;
  std::uintmax_t total = 0;

  Workspace() {
    const char* mb_text = std::getenv("PLENATRIX_BENCH_MB");
    std::uintmax_t megabytes = mb_text ? std::strtoull(mb_text, nullptr, 10) : 2048;
    root = fs::temp_directory_path() / ("plenatrix-archive-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "originals");
    // The fixed seed makes every run generate the same bytes.
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB of incompressible bytes
    for (int i = 0; i < 8; ++i) {
      fs::path file = root / "originals" / ("produced_" + std::to_string(i) + ".mp4");
      std::ofstream out(file, std::ios::binary);
      // The division drops the remainder: 2048 gives 256 blocks per file, while 100 gives 12 per
      // file and 96 in all. That is why `total` adds up the real file sizes.
      for (std::uintmax_t mb = 0; mb < megabytes / 8; ++mb) {
        // The block is refilled for each mebibyte, so the files are not one block repeated.
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
      originals.push_back(file);
      total += fs::file_size(file);
    }
  }
  ~Workspace() { fs::remove_all(root); }
};

// The files are generated on the first call, which each benchmark makes before its timed loop, and
// removed when the static is destroyed at exit.
Workspace& workspace() {
  static Workspace w;
  return w;
}

// The archive step removes the files it packed, so each round packs fresh hard links to the originals.
void BM_PackBatchArchive(benchmark::State& state) {
  auto& w = workspace();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The counter gives each round a new folder. It lies under the same root as the originals
    // because hard links cannot cross file systems.
    fs::path job = w.root / ("vantorix_bench_" + std::to_string(round++));
    fs::create_directories(job);
    std::vector<std::string> files;
    for (const auto& original : w.originals) {
      fs::create_hard_link(original, job / original.filename());
      files.push_back((job / original.filename()).string());
    }
    fs::remove(w.root / "bench.zip");
    ::sync();
    // The sync before this line flushes earlier writes off the clock; the one after the work is
    // timed, so the result includes reaching the disk.
    state.ResumeTiming();
    auto written = plenatrix::write_batch_archive(files, std::string("bench"), w.root);
    ::sync();
    if (!written) state.SkipWithError(written.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.total));
  fs::remove(w.root / "bench.zip");
}

void BM_CpSameFiles(benchmark::State& state) {
  auto& w = workspace();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(w.root / "copied");
    fs::create_directories(w.root / "copied");
    std::vector<std::string> args;
    for (const auto& original : w.originals) args.push_back(original.string());
    // With several sources, `cp` needs an existing directory as its last argument.
    args.push_back((w.root / "copied").string());
    ::sync();
    state.ResumeTiming();
    auto run = plenatrix::run_blocking(plenatrix::ToolRequest{"cp", args, {}});
    ::sync();
    if (!run || !run->success()) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.total));
  fs::remove_all(w.root / "copied");
}

// Wall time is used because the copying happens in a child process and the syncs mostly wait,
// which this process's CPU time would miss.
BENCHMARK(BM_CpSameFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PackBatchArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
