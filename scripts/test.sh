#!/usr/bin/env bash
# Runs every test on a fresh Debian machine: installs the build's packages, checks the
# formatting, builds the plain, the address/undefined-behaviour and the thread-sanitizer
# configurations once each (warnings are errors), runs CTest in each of them, and runs
# clang-tidy on the product's code.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs="$(nproc)"
run_config() {
  local dir="$1" sanitizer="$2" label="${3:-}"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOMARK_WERROR=ON \
    -DVELOMARK_SANITIZER="$sanitizer" >/dev/null
  cmake --build "$dir" -j "$jobs"
  local args=(--test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 900)
  if [[ -n "$label" ]]; then args+=(-L "$label"); fi
  ctest "${args[@]}"
}

# Every C++ file of the tree, tracked or new.
cxx_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h'
  else
    find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print
  fi
}

echo "== formatting (clang-format)" >&2
cxx_files | xargs -r clang-format --dry-run --Werror

echo "== plain build" >&2
run_config build/release ""

echo "== clang-tidy on the product's code" >&2
# Product folders only (not tests, bench or examples), through the build's compile commands.
# clang's -Wconversion also warns of sign changes, which GCC's does not: those stay off.
product="^$(pwd)/(common|dsp|framework|plugin|presets|graphics|controls|host|platform|tools)/"
if ! run-clang-tidy-14 -quiet -j "$jobs" -p build/release -extra-arg=-Wno-sign-conversion \
  "$product" >build/release/clang-tidy.log 2>&1; then
  grep -E 'warning:|error:' build/release/clang-tidy.log >&2
  exit 1
fi
echo "== address and undefined-behaviour sanitizers" >&2
# fontconfig's own leak (see the file) is suppressed, not the leak check.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 run_config build/asan address
echo "== thread sanitizer" >&2
# libX11's own double unlock after a lost connection (see the file) is suppressed.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  run_config build/tsan thread threads
echo "== preset-file fuzzing" >&2
if command -v clang++ >/dev/null; then
  bash tests/reliability/fuzz/run.sh build/fuzz
else
  echo "clang++ not found: preset-file fuzzing skipped" >&2
fi
