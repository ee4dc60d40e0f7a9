#!/usr/bin/env bash
# Speed figures on this machine: installs the build's packages and the peers (ffmpeg,
# lilv-utils, lsp-plugins-lv2, x42-plugins, GNU time), builds the plain configuration, runs every
# benchmark program under bench/ pinned to one core, then rides a generated 10-minute stereo
# 48 kHz file with `velomark render` (the full report, and -q) and with each peer on the same
# file in the same run, every tool pinned to the same cores, and prints the medians of wall
# and CPU time (user + system) with each peer's time divided by ours. Last, the throughput of
# a batch render (`velomark render IN... --output-dir DIR -j N`) on every core it may use.
#
# VELOMARK_BENCH_BUILD chooses the build folder (default build/release), VELOMARK_JOBS the
# build's parallel jobs (default: every core), VELOMARK_BENCH_CPUS the cores the tools are
# pinned to (a taskset list; default: the last two this script may use, the size of a CI
# machine), VELOMARK_BENCH_ROUNDS the rounds (default 5); VELOMARK_BENCH_PROGRAMS=0 skips
# the benchmark programs. `velomark ui` playing the demo on Xvfb is measured after them.
set -euo pipefail
cd "$(dirname "$0")/.."

VELOMARK_BENCH_PEERS=1 bash scripts/install-deps.sh

build="${VELOMARK_BENCH_BUILD:-build/release}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${VELOMARK_JOBS:-$(nproc)}"

# The cores this script may use, one by one (taskset prints ranges such as 0-3,8).
allowed=()
IFS=',' read -ra ranges <<<"$(taskset -cp $$ | sed 's/.*: //')"
for r in "${ranges[@]}"; do
  for ((c = ${r%-*}; c <= ${r#*-}; c++)); do allowed+=("$c"); done
done
if ((${#allowed[@]} >= 2)); then
  cpus="${VELOMARK_BENCH_CPUS:-${allowed[-2]},${allowed[-1]}}"
else
  cpus="${VELOMARK_BENCH_CPUS:-${allowed[0]}}"
fi
bench_cpu="${cpus##*,}"
rounds="${VELOMARK_BENCH_ROUNDS:-5}"

if [[ "${VELOMARK_BENCH_PROGRAMS:-1}" == 1 ]]; then
  echo "== benchmark programs (core $bench_cpu)" >&2
  mapfile -t programs < <(find "$build/bench" -mindepth 2 -maxdepth 2 -type f -perm -u+x | sort)
  if ((${#programs[@]} == 0)); then
    echo "bench: no benchmark program was built under $build/bench" >&2
    exit 1
  fi
  for program in "${programs[@]}"; do
    echo "-- ${program#"$build/"}" >&2
    taskset -c "$bench_cpu" "$program"
  done
fi

echo "== velomark ui on Xvfb (core $bench_cpu; the headless figure is bench_editor's)" >&2
taskset -c "$bench_cpu" bash bench/x11ui/ui_cpu.sh "$build/velomark" examples/demo.wav 30

echo "== velomark render beside the peers (cores $cpus)" >&2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
seconds=600
input="$work/in.wav"
# Ten minutes of the demo dialog, looped, at 48 kHz; the right channel a little quieter.
ffmpeg -hide_banner -loglevel error -nostdin -stream_loop -1 -i examples/demo.wav \
  -af "aresample=48000,pan=stereo|c0=c0|c1=0.8*c0" -t "$seconds" -c:a pcm_s24le "$input"

# LSP's Autogain, when the installed LSP plug-ins have it (the stereo one preferred).
autogain="$(lv2ls 2>/dev/null | grep -i autogain | grep -i stereo | head -n 1 || true)"
if [[ -z "$autogain" ]]; then
  autogain="$(lv2ls 2>/dev/null | grep -i autogain | head -n 1 || true)"
fi
autogain_input="$input"
if [[ -n "$autogain" ]]; then
  # lv2apply maps the file's channels onto the plug-in's audio inputs in order and wants one
  # channel per input: a side-chain input gets the programme too, so every one is fed.
  inputs="$(lv2info "$autogain" | awk '
    /^[[:space:]]*Port [0-9]+:/ { audio = 0; input = 0 }
    /lv2core#AudioPort/ { audio = 1 }
    /lv2core#InputPort/ { input = 1 }
    /^[[:space:]]*Symbol:/ { if (audio && input) n++; audio = 0; input = 0 }
    END { print n + 0 }')"
  if ((inputs > 0 && inputs != 2)); then
    map="c0=c0"
    for ((c = 1; c < inputs; c++)); do map+="|c$c=c$((c % 2))"; done
    autogain_input="$work/in-with-sidechain.wav"
    ffmpeg -hide_banner -loglevel error -nostdin -i "$input" \
      -af "pan=${inputs}c|$map" -c:a pcm_s24le "$autogain_input"
  fi
fi

names=("velomark render" "velomark render -q" "ffmpeg dynaudnorm" "ffmpeg speechnorm")
if [[ -n "$autogain" ]]; then
  names+=("LSP Autogain (lv2apply)")
fi
# The podcast delivery path: the fitted ride, then the loudness stage, every pass counted.
podcast=${#names[@]}
names+=("velomark podcast" "velomark podcast -q")
podcast_args=(--auto --loudness -16 --true-peak -1)
# The command line of tool i, in the array cmd.
tool_command() {
  local ffmpeg=(ffmpeg -hide_banner -loglevel error -nostdin -y -i "$input" -af)
  case "$1" in
    0) cmd=("$build/velomark" render "$input" "$work/out-velomark.wav") ;;
    1) cmd=("$build/velomark" render "$input" "$work/out-velomark.wav" -q) ;;
    2) cmd=("${ffmpeg[@]}" dynaudnorm -c:a pcm_s24le "$work/out-dynaudnorm.wav") ;;
    3) cmd=("${ffmpeg[@]}" speechnorm -c:a pcm_s24le "$work/out-speechnorm.wav") ;;
    4) cmd=(lv2apply -i "$autogain_input" -o "$work/out-autogain.wav" "$autogain") ;;
  esac
  if (($1 >= podcast)); then
    cmd=("$build/velomark" render "$input" "$work/out-podcast.wav" "${podcast_args[@]}")
    if (($1 > podcast)); then cmd+=(-q); fi
  fi
}
# One timed run, pinned: its wall and CPU seconds appended to the tool's lists.
declare -A walls cpus_used rss failed
timed() {
  local cmd out="$work/time"
  tool_command "$1"
  /usr/bin/time -f "%e %U %S %M" -o "$out" taskset -c "$cpus" "${cmd[@]}" >/dev/null || return 1
  read -r wall user sys kb < <(tail -n 1 "$out")
  walls[$1]+="$wall "
  rss[$1]+="$kb "
  cpus_used[$1]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') "
}

# Rounds of every tool once in turn, so that a slow spell of the machine touches every tool
# alike. A peer that fails is reported and left out; ours must not fail.
for ((round = 1; round <= rounds; round++)); do
  for i in "${!names[@]}"; do
    [[ -n "${failed[$i]:-}" ]] && continue
    if ! timed "$i"; then
      if ((i <= 1 || i >= podcast)); then
        echo "bench: ${names[$i]} failed" >&2
        exit 1
      fi
      echo "bench: ${names[$i]} failed; left out" >&2
      failed[$i]=1
    fi
  done
  echo "round $round of $rounds done" >&2
done

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
declare -A wall cpu
printf '\n%-26s %9s %9s %11s   (medians of %d, cores %s)\n' "10 min stereo 48 kHz" "wall s" "CPU s" "x realtime" "$rounds" "$cpus"
for i in "${!names[@]}"; do
  if [[ -n "${failed[$i]:-}" ]]; then
    printf '%-26s %9s\n' "${names[$i]}" "failed"
    continue
  fi
  wall[$i]="$(median "${walls[$i]}")"
  cpu[$i]="$(median "${cpus_used[$i]}")"
  printf '%-26s %9.2f %9.2f %11.0f\n' "${names[$i]}" "${wall[$i]}" "${cpu[$i]}" \
    "$(awk -v m="${wall[$i]}" -v s="$seconds" 'BEGIN { print s / m }')"
done
printf '\npeer time / ours (at least 1.0: velomark is faster)\n'
printf '%-26s %12s %12s %12s %12s\n' "" "full wall" "full CPU" "-q wall" "-q CPU"
for ((i = 2; i < podcast; i++)); do
  [[ -n "${failed[$i]:-}" ]] && continue
  printf '%-26s %12s %12s %12s %12s\n' "${names[$i]}" \
    "$(ratio "${wall[$i]}" "${wall[0]}")" "$(ratio "${cpu[$i]}" "${cpu[0]}")" \
    "$(ratio "${wall[$i]}" "${wall[1]}")" "$(ratio "${cpu[$i]}" "${cpu[1]}")"
done
echo "targets: full report wall >= 1.0, -q CPU >= 1.0 against every peer"

# The podcast path beside dynaudnorm: its speed (peer wall / ours), its CPU against the
# peer's (ours / peer) and its memory; and what the full report costs over -q.
printf '\npodcast path (render %s) beside ffmpeg dynaudnorm\n' "${podcast_args[*]}"
printf '%-26s %12s %12s %12s\n' "" "speed" "CPU / peer" "max RSS MB"
for ((i = podcast; i <= podcast + 1; i++)); do
  printf '%-26s %12s %12s %12s\n' "${names[$i]}" "$(ratio "${wall[2]}" "${wall[$i]}")" \
    "$(ratio "${cpu[$i]}" "${cpu[2]}")" "$(awk -v k="$(median "${rss[$i]}")" 'BEGIN { printf "%.1f", k / 1024 }')"
done
printf '%-26s %12s %12s %12s\n' "ffmpeg dynaudnorm" "1.00" "1.00" \
  "$(awk -v k="$(median "${rss[2]}")" 'BEGIN { printf "%.1f", k / 1024 }')"
echo "targets: speed >= 0.8, CPU / peer <= 2.0, memory flat in the file's length (below)"
printf 'full report CPU / -q CPU: plain render %s, podcast path %s (target <= 1.20)\n' \
  "$(ratio "${cpu[0]}" "${cpu[1]}")" "$(ratio "${cpu[$podcast]}" "${cpu[$((podcast + 1))]}")"
if [[ -z "$autogain" ]]; then
  echo "LSP Autogain: not measured (lv2ls lists no Autogain plug-in)"
fi

# Batch: two one-minute files per job, on every core this script may use.
jobs="${#allowed[@]}"
batch_files=$((2 * jobs))
batch_in="$work/batch-in"
mkdir -p "$batch_in"
ffmpeg -hide_banner -loglevel error -nostdin -i "$input" -t 60 -c:a pcm_s24le "$batch_in/take-1.wav"
for ((k = 2; k <= batch_files; k++)); do ln "$batch_in/take-1.wav" "$batch_in/take-$k.wav"; done
# The podcast path's memory at one minute and at ten.
podcast_rss() {
  local out="$work/time"
  /usr/bin/time -f "%M" -o "$out" "$build/velomark" render "$1" "$work/out-podcast.wav" \
    "${podcast_args[@]}" -q
  awk '{ printf "%.1f", $1 / 1024 }' <(tail -n 1 "$out")
}
printf '\npodcast path -q, max RSS: %s MB at 1 min, %s MB at 10 min\n' \
  "$(podcast_rss "$batch_in/take-1.wav")" "$(podcast_rss "$input")"

batch_run() {
  rm -rf "$work/batch-out"
  local out="$work/time"
  /usr/bin/time -f "%e" -o "$out" "$build/velomark" render "$batch_in"/*.wav \
    --output-dir "$work/batch-out" -j "$1" -q
  tail -n 1 "$out"
}
batch_wall="$(batch_run "$jobs")"
single_wall="$(batch_run 1)"
rm -rf "$work/batch-out"
audio=$((60 * batch_files))
printf '\nbatch render, %d files of 60 s stereo 48 kHz:\n' "$batch_files"
printf '  -j %-3d %7.2f s  %6.0fx real time\n' "$jobs" "$batch_wall" \
  "$(awk -v a="$audio" -v w="$batch_wall" 'BEGIN { print a / w }')"
printf '  -j 1   %7.2f s  %6.0fx real time\n' "$single_wall" \
  "$(awk -v a="$audio" -v w="$single_wall" 'BEGIN { print a / w }')"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(date -u +%Y-%m-%d)"
