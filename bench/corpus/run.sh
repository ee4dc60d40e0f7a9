#!/usr/bin/env bash
# Rides every file of the leveling corpus three ways (the plug-in's defaults, --auto, and
# --auto --loudness -16), and with ffmpeg's dynaudnorm and speechnorm filters for
# comparison, and measures each with corpus_measure; prints the figures per file and a
# summary against the targets:
#   speech: per-phrase spread at most 1.0 LU with --auto, the pauses raised at most 1 LU;
#   --loudness: within 0.1 LU of -16 LUFS, true peak at most -1 dBTP, the speech-to-pause
#   ratio (mean phrase loudness over pause loudness) down by at most 1 dB from the input's
#   (the table also shows its change from the ride without --loudness, the stage's own).
# "pauses" is the change of the pauses' loudness from the input (the ride's, no --loudness).
#
# usage: bench/corpus/run.sh [BUILD] [CORPUS]   (defaults: build/release, build/corpus;
#        the corpus is made by make-corpus.sh when it is missing)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
corpus="${2:-build/corpus}"
velomark="$build/velomark"
measure="$build/corpus_measure"
for program in "$velomark" "$measure"; do
  [[ -x "$program" ]] || { echo "run.sh: build $program first" >&2; exit 1; }
done
if [[ ! -f "$corpus/corpus.list" ]]; then
  VELOMARK_CORPUS=1 bash scripts/install-deps.sh
  bash bench/corpus/make-corpus.sh "$corpus"
fi
rides="$corpus/rides"
mkdir -p "$rides"

summary=()
while read -r name kind; do
  in="$corpus/$name.wav"
  "$velomark" render "$in" "$rides/$name-default.wav" -q
  "$velomark" render "$in" "$rides/$name-auto.wav" --auto -q
  "$velomark" render "$in" "$rides/$name-loud.wav" --auto --loudness -16 -q \
    --json "$rides/$name-loud.json"
  # Peers on the same file: ffmpeg's dynamic normalizer (an offline leveler with a 7.5 s
  # window by default) and its speech normalizer.
  for peer in dynaudnorm speechnorm; do
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$in" -af "$peer" -c:a pcm_f32le \
      "$rides/$name-$peer.wav"
  done
  echo "== $name ($kind)"
  table="$("$measure" "$corpus/$name.phrases" "$in" "$rides/$name-default.wav" \
    "$rides/$name-auto.wav" "$rides/$name-loud.wav" "$rides/$name-dynaudnorm.wav" \
    "$rides/$name-speechnorm.wav")"
  echo "$table"
  summary+=("$(echo "$table" | awk -v name="$name" -v kind="$kind" '
    NR == 2 {s0 = $2; l0 = $3; p0 = $5; r0 = $6}
    NR == 3 {sd = $2; pd = $5}
    NR == 4 {sa = $2; la = $3; pa = $5; ra = $6}
    NR == 5 {il = $7; tl = $8; rl = $6}
    NR == 6 {sn = $2; pn = $5}
    NR == 7 {ss = $2; ps = $5}
    END {
      ok = (kind != "speech" || (sa <= 1.0 && pa - p0 <= 1.0)) && \
           (il + 16 <= 0.1 && il + 16 >= -0.1) && tl <= -1.0 && r0 - rl <= 1.0
      printf "%-24s %-6s %5.2f %5.2f %5.2f  %+6.2f %+6.2f  %5.1f %5.1f  %6.2f %6.2f %+6.2f %+6.2f  %-6s  %5.2f %+6.2f  %5.2f %+6.2f\n",
        name, kind, s0, sd, sa, pd - p0, pa - p0, l0, la, il, tl, rl - r0, rl - ra,
        ok ? "meets" : "MISSES", sn, pn - p0, ss, ps - p0
    }')")
done <"$corpus/corpus.list"

echo
echo "                                spread (LU)        pauses (LU)    LRA (LU)    --auto --loudness -16                 dynaudnorm    speechnorm"
echo "                                                                                       sp/pause vs"
echo "file                     kind      in   def  auto     def   auto     in  auto       I     TP     in   ride          spread pauses spread pauses"
printf '%s\n' "${summary[@]}"
