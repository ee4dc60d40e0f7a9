#!/usr/bin/env bash
# Rides every file of the leveling corpus with velomark three ways (the plug-in's defaults,
# --auto, and --auto --loudness -16) and with ffmpeg's leveling chains for comparison
# (dynaudnorm f=150:g=15, speechnorm, two-pass loudnorm to -16 LUFS, and dynaudnorm then
# loudnorm), measures each with corpus_measure, and prints the figures per file, then every
# measure for every tool over the corpus and the files against the targets:
#   spread   the phrases' loudness, standard deviation (LU): at most 1.0;
#   dyn      the phrases' own dynamics kept, output over input: at least 0.8;
#   p95      gain movement inside speech (dB per 10 ms): at most 0.5;
#   clicks   gain steps on a syllable: none;
#   onsets   turns whose first 100 ms get at most 3 dB more gain than the rest: 95 % or more;
#   pump     the noise between a phrase's words raised over its words (dB): at most 3;
#   pauses   the pauses' loudness raised (LU; rides without a loudness stage): at most 1;
#   lead     the speech's lead over the pauses, change (dB): down by at most 1;
#   level    the integrated loudness, change (LU; without a loudness stage);
#   I, TP    with a loudness stage: within 0.1 LU of -16 LUFS, true peak at most -1 dBTP.
# On the music file the speech targets are shown but not asked (a bed is no pause).
#
# usage: bench/corpus/run.sh [BUILD] [CORPUS]   (defaults: build/release, build/corpus;
#        the corpus is made by make-corpus.sh when it is missing). VELOMARK=path rides with
#        another velomark (an older build, to compare) and measures with BUILD's program.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
corpus="${2:-build/corpus}"
velomark="${VELOMARK:-$build/velomark}"
measure="$build/corpus_measure"
for program in "$velomark" "$measure"; do
  [[ -x "$program" ]] || { echo "run.sh: build $program first" >&2; exit 1; }
done
if [[ ! -f "$corpus/corpus.list" ]]; then
  VELOMARK_CORPUS=1 bash scripts/install-deps.sh
  bash bench/corpus/make-corpus.sh "$corpus"
fi
command -v ffmpeg >/dev/null || VELOMARK_BENCH_PEERS=1 bash scripts/install-deps.sh
rides="$corpus/rides"
mkdir -p "$rides"

ff() { ffmpeg -hide_banner -nostdin -y "$@"; }

# loudnorm IN OUT [FILTERS]: FILTERS, then ffmpeg's loudnorm in two passes (measured, then
# linear) to -16 LUFS under -1 dBTP, at IN's own rate.
loudnorm() {
  local in="$1" out="$2" pre="${3:-}" target="I=-16:TP=-1:LRA=11" m rate
  rate="$(soxi -r "$in")"
  m="$(ff -i "$in" -af "${pre:+$pre,}loudnorm=$target:print_format=json" -f null - 2>&1 |
    awk '/^\{/ {on = 1} on {print} /^\}/ {on = 0}' | tr -d ' \t\n"{}' | tr ',' '\n')"
  get() { echo "$m" | awk -F: -v k="$1" '$1 == k {print $2}'; }
  ff -loglevel error -i "$in" -af "${pre:+$pre,}loudnorm=$target:measured_I=$(get input_i):measured_TP=$(get input_tp):measured_LRA=$(get input_lra):measured_thresh=$(get input_thresh):offset=$(get target_offset):linear=true" \
    -ar "$rate" -c:a pcm_f32le "$out"
}

tools=(default auto loud dynaudnorm speechnorm loudnorm dynaudnorm+loudnorm)
all="$rides/measures.txt"
: >"$all"
while read -r name kind; do
  in="$corpus/$name.wav"
  "$velomark" render "$in" "$rides/$name-default.wav" -q
  "$velomark" render "$in" "$rides/$name-auto.wav" --auto -q
  "$velomark" render "$in" "$rides/$name-loud.wav" --auto --loudness -16 -q
  ff -loglevel error -i "$in" -af dynaudnorm=f=150:g=15 -c:a pcm_f32le "$rides/$name-dynaudnorm.wav"
  ff -loglevel error -i "$in" -af speechnorm -c:a pcm_f32le "$rides/$name-speechnorm.wav"
  loudnorm "$in" "$rides/$name-loudnorm.wav"
  loudnorm "$in" "$rides/$name-dynaudnorm+loudnorm.wav" dynaudnorm=f=150:g=15
  files=("$in")
  for tool in "${tools[@]}"; do
    files+=("$rides/$name-$tool.wav")
  done
  echo "== $name ($kind)"
  table="$("$measure" "$corpus/$name.phrases" "${files[@]}")"
  echo "$table"
  # One line per tool: file kind tool, then the measures against the input's.
  echo "$table" | awk -v name="$name" -v kind="$kind" -v tools="${tools[*]}" '
    BEGIN {split(tools, tool, " ")}
    NR == 2 {p0 = $5; r0 = $6; i0 = $7}
    NR > 2 {print name, kind, tool[NR - 2], $2, $9, $10, $11, $12, $13, $5 - p0, $6 - r0, $7 - i0, $7, $8}' >>"$all"
done <"$corpus/corpus.list"

echo
echo "Every measure, every tool, over the corpus's speech files: the worst file of each, clicks in"
echo "total (pauses and level asked only of a ride without a loudness stage, I only of one with):"
echo "tool                   spread   dyn   p95  clicks onsets  pump  pauses   lead  level       I     TP"
for tool in "${tools[@]}"; do
  awk -v tool="$tool" '
    $3 == tool && $2 == "speech" {
      n++
      if (n == 1 || $4 > spread) spread = $4
      if (n == 1 || $5 < dyn) dyn = $5
      if (n == 1 || $6 > p95) p95 = $6
      clicks += $7
      if (n == 1 || $8 < onsets) onsets = $8
      if (n == 1 || $9 > pump) pump = $9
      if (n == 1 || $10 > pauses) pauses = $10
      if (n == 1 || $11 < lead) lead = $11
      if (n == 1 || $12 < level) level = $12
      d = $13 + 16; if (d < 0) d = -d
      if (n == 1 || d > di) {di = d; I = $13}
      if (n == 1 || $14 > tp) tp = $14
    }
    END {
      staged = tool ~ /loud/
      printf "%-20s %7.2f %5.2f %5.2f %7d %5.0f%% %5.1f %+7.2f %+6.2f %+6.2f %7s %6.2f\n",
        tool, spread, dyn, p95, clicks, onsets, pump, pauses, lead, level,
        staged ? sprintf("%.2f", I) : "-", tp
    }' "$all"
done

echo
echo "velomark --auto and --auto --loudness -16 per file against the targets:"
echo "file                   kind    spread   dyn   p95 clicks onsets  pump pauses   lead  level |       I     TP   lead  verdict"
awk '
  $3 == "auto" {a[$1] = $0; order[++n] = $1}
  $3 == "loud" {l[$1] = $0}
  END {
    for (k = 1; k <= n; k++) {
      split(a[order[k]], x, " "); split(l[order[k]], y, " ")
      speech = x[2] == "speech"
      ok = x[4] <= 1.0 && x[5] >= 0.8 && x[6] <= 0.5 && x[7] == 0 && x[8] >= 95 && x[9] <= 3 && \
           x[10] <= 1.0 && x[11] >= -1.0
      okl = y[13] + 16 <= 0.1 && y[13] + 16 >= -0.1 && y[14] <= -1.0 && y[11] >= -1.0
      printf "%-22s %-6s %6.2f %5.2f %5.2f %6d %5.0f%% %5.1f %+6.2f %+6.2f %+6.2f | %7.2f %6.2f %+6.2f  %s\n",
        x[1], x[2], x[4], x[5], x[6], x[7], x[8], x[9], x[10], x[11], x[12], y[13], y[14], y[11],
        !speech ? (okl ? "(" x[2] ") loudness meets" : "(" x[2] ") loudness MISSES") : (ok && okl ? "meets" : "MISSES")
    }
  }' "$all"
