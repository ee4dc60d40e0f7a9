#!/usr/bin/env bash
# Builds the preset-file fuzzer with clang and runs it for a fixed time on a copy of the
# seed corpus. Usage: run.sh [build-dir] (VELOMARK_FUZZ_SECONDS, default 60).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../../build/fuzz}"
seconds="${VELOMARK_FUZZ_SECONDS:-60}"

CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

work="$build/corpus"
mkdir -p "$work"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
  "$build/preset_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "$work" "$here/corpus"
