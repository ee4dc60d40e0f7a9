#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what the build needs, builds the plug-in
# bundle and the velomark command, and rides the demo recording in examples/. Writes
# demo-out/demo-ridden.wav, demo-out/demo-ride.png (the plot), demo-out/demo-report.json
# (the report) and demo-out/demo-editor.png (the editor), and prints the report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${VELOMARK_JOBS:-$(nproc)}" --target Velomark velomark

# Settings for this recording: its speech sits well below the default target of -18, so
# the target is set to where the phrases should land, with the noise threshold 20 dB
# under it, and attack and release quick enough for dialog.
settings=(--set "Target Level dB=-26" --set "Noise Level dB=-20"
  --set "Attack ms=10" --set "Release ms=500")

mkdir -p demo-out
"$build/velomark" render examples/demo.wav demo-out/demo-ridden.wav "${settings[@]}" \
  --plot demo-out/demo-ride.png --json demo-out/demo-report.json
"$build/velomark" snapshot demo-out/demo-editor.png "${settings[@]}" \
  --input examples/demo.wav --at 14
echo "demo: wrote $(ls demo-out | tr '\n' ' ')" >&2
