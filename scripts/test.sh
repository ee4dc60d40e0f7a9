#!/usr/bin/env bash
# Runs every test on a fresh Debian machine: installs the build's packages, builds the
# plain, the address/undefined-behaviour and the thread-sanitizer configurations once
# each, and runs CTest in each of them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs="$(nproc)"
run_config() {
  local dir="$1" sanitizer="$2" label="${3:-}"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOMARK_SANITIZER="$sanitizer" >/dev/null
  cmake --build "$dir" -j "$jobs"
  local args=(--test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 900)
  if [[ -n "$label" ]]; then args+=(-L "$label"); fi
  ctest "${args[@]}"
}

echo "== plain build" >&2
run_config build/release ""
echo "== address and undefined-behaviour sanitizers" >&2
# fontconfig's own leak (see the file) is suppressed, not the leak check.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 run_config build/asan address
echo "== thread sanitizer" >&2
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_config build/tsan thread threads
echo "== preset-file fuzzing" >&2
if command -v clang++ >/dev/null; then
  bash tests/reliability/fuzz/run.sh build/fuzz
else
  echo "clang++ not found: preset-file fuzzing skipped" >&2
fi
