#!/usr/bin/env bash
# Builds the libFuzzer harnesses in their own clang tree and runs each for a bounded time from its seed corpus.
# Usage: tests/fuzz/run-fuzzers.sh [harness ...]   (default: all). Environment: FUZZ_BUILD (build/fuzz),
# FUZZ_SECONDS per harness (40), JOBS for the build (nproc). Exits non-zero, naming the reproducer, on a crash.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
build=${FUZZ_BUILD:-build/fuzz}
seconds=${FUZZ_SECONDS:-40}
jobs=${JOBS:-$(nproc)}
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(url_fuzzer link_payload_fuzzer zip_tool_fuzzer package_unpack_fuzzer loopback_request_fuzzer
             stream_request_fuzzer)
fi

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$source_dir} CCACHE_NOHASHDIR=true
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DPLENATRIX_FUZZ=ON >/dev/null
fi
ninja -C "$build" -j "$jobs" "${harnesses[@]}"

# Everything a harness writes goes to a scratch folder: new corpus inputs, and a home that is not the user's.
# Paths handed to a harness are absolute: the archive harnesses change their working directory.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/plenatrix-fuzz-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
artifacts="$(cd "$build" && pwd)/artifacts"
mkdir -p "$artifacts"

failed=0
for harness in "${harnesses[@]}"; do
  home="$scratch/$harness/home"
  mkdir -p "$scratch/$harness/new" "$home/data" "$home/config" "$home/tmp"
  log="$artifacts/$harness.log"
  status=0
  HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config TMPDIR=$home/tmp \
  ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1} UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$harness-" "$scratch/$harness/new" "$source_dir/tests/fuzz/corpus/$harness" \
      >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cover=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $harness: ${runs:-?} inputs in ${seconds}s, ${cover:-cov: ?}, no failure"
  else
    failed=1
    echo "fuzz $harness: FAILED (exit $status); log: $log"
    grep -E 'ERROR: |runtime error|property violated|==[0-9]+==|SUMMARY' "$log" | head -20 || true
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    if [ -n "$reproducer" ]; then
      echo "fuzz $harness: reproducer $reproducer"
      echo "fuzz $harness: replay with $build/$harness $reproducer"
    fi
  fi
done
exit $failed
