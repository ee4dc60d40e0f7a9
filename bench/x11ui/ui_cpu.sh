#!/usr/bin/env bash
# `velomark ui IN.wav` on a private Xvfb display: the file plays through the plug-in in
# real time and the editor's meters move; prints the processor time the command and the
# X server take, in per cent of one core, over SECONDS after a warm-up of two seconds.
#
#   ui_cpu.sh VELOMARK IN.wav [SECONDS]
set -euo pipefail
velomark="$1" input="$2" seconds="${3:-20}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/velomark-uibench.XXXXXX")"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

mkfifo "$scratch/display"
exec {display_fd}<>"$scratch/display"
Xvfb -displayfd "$display_fd" -screen 0 1600x1000x24 -nolisten tcp -noreset \
  >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
pids+=("$xvfb")
read -r -t 30 -u "$display_fd" number || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"

HOME="$scratch" "$velomark" ui "$input" >"$scratch/ui.log" 2>&1 &
ui=$!
pids+=("$ui")
for _ in $(seq 300); do
  grep -q "the editor is open" "$scratch/ui.log" && break
  kill -0 "$ui" 2>/dev/null || { cat "$scratch/ui.log" >&2; exit 1; }
  sleep 0.1
done
sleep 2

# Nanoseconds a process's threads have run, from the scheduler's own account: clock ticks
# (/proc/PID/stat) sample a process that wakes often for a few microseconds too coarsely.
runtime() { cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.0f", ns }'; }
ui0=$(runtime "$ui") x0=$(runtime "$xvfb") t0=$(date +%s.%N)
sleep "$seconds"
ui1=$(runtime "$ui") x1=$(runtime "$xvfb") t1=$(date +%s.%N)
awk -v u=$((ui1 - ui0)) -v x=$((x1 - x0)) -v t0="$t0" -v t1="$t1" 'BEGIN {
  wall = t1 - t0
  printf "velomark ui playing a file on Xvfb: %.2f %% of one core (the X server: %.2f %%), over %.0f s\n",
    100 * u / 1e9 / wall, 100 * x / 1e9 / wall, wall
}'
