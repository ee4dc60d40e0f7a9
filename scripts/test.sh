#!/usr/bin/env bash
# Runs every test on a fresh Debian machine: installs the build's packages, checks the
# formatting, builds the plain, the address/undefined-behaviour and the thread-sanitizer
# configurations once each (warnings are errors), runs CTest in each of them, runs
# clang-tidy on the product's code, checks the install from a fresh clone and fuzzes the
# preset-file loader; the last line says which stages passed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage says its name; the last line of the run says which stages passed, which one
# failed and which did not run.
planned=(packages formatting "plain build and tests" clang-tidy "address and undefined-behaviour sanitizers"
  "thread sanitizer" "install check" "preset-file fuzzing")
done_stages=()
current=""
stage() {
  if [[ -n "$current" ]]; then done_stages+=("$current: passed"); fi
  current="$1"
  echo "== $1" >&2
}
summary() {
  local code=$? line="" name
  if [[ -n "$current" ]]; then
    done_stages+=("$current: $( ((code == 0)) && echo passed || echo FAILED)")
  fi
  for name in "${planned[@]}"; do
    local said="$name: not run" entry
    for entry in "${done_stages[@]}"; do
      if [[ "$entry" == "$name: "* ]]; then said="$entry"; fi
    done
    line+="${line:+; }$said"
  done
  echo "test.sh $( ((code == 0)) && echo PASSED || echo FAILED): $line" >&2
}
trap summary EXIT

stage packages
bash scripts/install-deps.sh

jobs="$(nproc)"
run_config() {
  local dir="$1" sanitizer="$2" label="${3:-}"
  # Tests and benchmarks on, also where the demo configured the folder without them.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOMARK_WERROR=ON \
    -DVELOMARK_SANITIZER="$sanitizer" -DVELOMARK_BUILD_TESTS=ON -DVELOMARK_BUILD_BENCH=ON >/dev/null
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

stage formatting
cxx_files | xargs -r clang-format --dry-run --Werror

stage "plain build and tests"
run_config build/release ""

stage clang-tidy
# Product folders only (not tests, bench or examples), through the build's compile commands.
# clang's -Wconversion also warns of sign changes, which GCC's does not: those stay off.
product="^$(pwd)/(common|dsp|framework|plugin|presets|graphics|controls|host|platform|tools)/"
if ! run-clang-tidy-14 -quiet -j "$jobs" -p build/release -extra-arg=-Wno-sign-conversion \
  "$product" >build/release/clang-tidy.log 2>&1; then
  grep -E 'warning:|error:' build/release/clang-tidy.log >&2
  exit 1
fi
stage "address and undefined-behaviour sanitizers"
# fontconfig's own leak (see the file) is suppressed, not the leak check.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 run_config build/asan address
stage "thread sanitizer"
# libX11's own double unlock after a lost connection (see the file) is suppressed.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  run_config build/tsan thread threads
stage "install check"
bash scripts/install-check.sh
stage "preset-file fuzzing"
if command -v clang++ >/dev/null; then
  bash tests/reliability/fuzz/run.sh build/fuzz
else
  echo "clang++ not found: preset-file fuzzing skipped" >&2
fi
