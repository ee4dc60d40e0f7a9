#!/usr/bin/env bash
# Speed figures on this machine: installs the build's packages and the peers (ffmpeg,
# lilv-utils, lsp-plugins-lv2), builds the plain configuration, runs every benchmark program
# under bench/, then rides a generated 10-minute stereo 48 kHz file with `velomark render`
# and with each peer on the same file in the same run, and prints wall-clock medians of
# three runs each with the ratio of every peer's time to ours.
#
# VELOMARK_BENCH_BUILD chooses the build folder (default build/release), VELOMARK_JOBS the
# build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

VELOMARK_BENCH_PEERS=1 bash scripts/install-deps.sh

build="${VELOMARK_BENCH_BUILD:-build/release}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${VELOMARK_JOBS:-$(nproc)}"

echo "== benchmark programs" >&2
mapfile -t programs < <(find "$build/bench" -mindepth 2 -maxdepth 2 -type f -perm -u+x | sort)
if ((${#programs[@]} == 0)); then
  echo "bench: no benchmark program was built under $build/bench" >&2
  exit 1
fi
for program in "${programs[@]}"; do
  echo "-- ${program#"$build/"}" >&2
  "$program"
done

echo "== velomark render beside the peers" >&2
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

names=("velomark render" "ffmpeg dynaudnorm" "ffmpeg speechnorm")
if [[ -n "$autogain" ]]; then
  names+=("LSP Autogain (lv2apply)")
fi
ffmpeg_filter() {
  ffmpeg -hide_banner -loglevel error -nostdin -y -i "$input" -af "$1" -c:a pcm_s24le "$2"
}
run_tool() {
  case "$1" in
    0) "$build/velomark" render "$input" "$work/out-velomark.wav" -q ;;
    1) ffmpeg_filter dynaudnorm "$work/out-dynaudnorm.wav" ;;
    2) ffmpeg_filter speechnorm "$work/out-speechnorm.wav" ;;
    3) lv2apply -i "$autogain_input" -o "$work/out-autogain.wav" "$autogain" ;;
  esac
}

# Three rounds, each tool once per round in turn, so that a slow spell of the machine
# touches every tool alike. A peer that fails is reported and left out; ours must not fail.
declare -A times failed
for round in 1 2 3; do
  for i in "${!names[@]}"; do
    [[ -n "${failed[$i]:-}" ]] && continue
    start="$(date +%s.%N)"
    if ! run_tool "$i" >/dev/null; then
      if ((i == 0)); then
        echo "bench: velomark render failed" >&2
        exit 1
      fi
      echo "bench: ${names[$i]} failed; left out" >&2
      failed[$i]=1
      continue
    fi
    end="$(date +%s.%N)"
    times[$i]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f ", b - a }')"
  done
  echo "round $round done" >&2
done

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours="$(median "${times[0]}")"
fastest=""
printf '\n%-26s %10s %12s %14s\n' "10 min stereo 48 kHz" "median s" "x realtime" "time / ours"
for i in "${!names[@]}"; do
  if [[ -n "${failed[$i]:-}" ]]; then
    printf '%-26s %10s\n' "${names[$i]}" "failed"
    continue
  fi
  m="$(median "${times[$i]}")"
  printf '%-26s %10.3f %12.0f %14.2f\n' "${names[$i]}" "$m" \
    "$(awk -v m="$m" -v s="$seconds" 'BEGIN { print s / m }')" \
    "$(awk -v m="$m" -v o="$ours" 'BEGIN { print m / o }')"
  if ((i > 0)); then
    if [[ -z "$fastest" ]] || awk -v m="$m" -v f="$fastest" 'BEGIN { exit !(m < f) }'; then
      fastest="$m"
    fi
  fi
done
if [[ -z "$autogain" ]]; then
  echo "LSP Autogain: not measured (lv2ls lists no Autogain plug-in)"
fi
if [[ -n "$fastest" ]]; then
  printf 'fastest peer / velomark render: %.2f (at least 1.0 means velomark render is the fastest)\n' \
    "$(awk -v f="$fastest" -v o="$ours" 'BEGIN { print f / o }')"
else
  echo "fastest peer / velomark render: no peer ran"
fi
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(date -u +%Y-%m-%d)"
