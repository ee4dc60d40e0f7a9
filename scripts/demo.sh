#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what the build needs, builds the plug-in
# bundles (AAX and LV2) and the velomark command, and rides the demo recording in examples/ with settings
# fitted to it. Writes demo-out/demo-ridden.wav, demo-out/demo-ride.png (the plot),
# demo-out/demo-report.json (the report), demo-out/demo-podcast.wav and .json (the same
# ride at -16 LUFS) and demo-out/demo-editor.png (the editor), and prints the report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build

# Everything a user is told to use: the AAX and LV2 bundles, the velomark command and its
# manual page; the tests and benchmarks are scripts/test.sh's and bench.sh's to build.
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOMARK_BUILD_TESTS=OFF \
  -DVELOMARK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${VELOMARK_JOBS:-$(nproc)}"

# --auto: a first pass over the recording chooses the rider's settings for it (the report
# prints them as --set arguments); then the same ride delivered at podcast loudness, -16
# LUFS with the true peak at most -1 dBTP.
mkdir -p demo-out
"$build/velomark" render examples/demo.wav demo-out/demo-ridden.wav --auto \
  --plot demo-out/demo-ride.png --json demo-out/demo-report.json
"$build/velomark" render examples/demo.wav demo-out/demo-podcast.wav --auto \
  --loudness -16 --true-peak -1 --json demo-out/demo-podcast.json -q
"$build/velomark" snapshot demo-out/demo-editor.png --auto --input examples/demo.wav --at 14
echo "demo: wrote $(ls demo-out | tr '\n' ' ')" >&2
