#!/usr/bin/env bash
# The leveling corpus: recordings whose phrase boundaries are known from how they are made.
# Each file is phrases at very different levels (RMS, -40 to -8 dBFS) with pauses between
# them, over a steady noise floor (white, pink or hum, -70 to -45 dBFS RMS):
#   - synthetic dialog from espeak-ng in several voices and languages;
#   - real recorded voices from Debian packages (asterisk-core-sounds-en-g722,
#     codec2-examples);
#   - a vocal over a music bed made with sox (the bed plays through the pauses);
#   - interviews of the kinds a leveler meets: a far voice between close ones, a shout then
#     a calm turn, whispers, rumble under speech, a phone guest;
#   - a bass line in bars.
# Writes NAME.wav and NAME.phrases (one "start end" in seconds per phrase) into OUTDIR and
# lists the files with their kind in OUTDIR/corpus.list.
#
# usage: bench/corpus/make-corpus.sh OUTDIR
# Repeatable: the same packages make the same files (sox -R fixes its noise).
# needs: espeak-ng, sox, ffmpeg, asterisk-core-sounds-en-g722, codec2-examples
set -euo pipefail

out="${1:?usage: make-corpus.sh OUTDIR}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
: >"$out/corpus.list"

float=(-e floating-point -b 32)

rms_db() { sox "$1" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}'; }
seconds() { soxi -D "$1"; }

# set_level IN OUT DB: IN with its RMS level at DB dBFS, or lower where its peak would pass
# -1 dBFS (the loudest phrases of speech, whose crest is large).
set_level() {
  local rms peak
  rms="$(rms_db "$1")"
  peak="$(sox "$1" -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}')"
  sox "$1" "${float[@]}" "$2" gain "$(awk -v t="$3" -v r="$rms" -v p="$peak" \
    'BEGIN {g = t - r; if (p + g > -1) g = -1 - p; print g}')"
}

# trimmed IN OUT RATE: mono at RATE without the silence around the phrase.
trimmed() {
  sox "$1" "${float[@]}" -c 1 "$2" rate "$3" \
    silence 1 0.02 -55d reverse silence 1 0.02 -55d reverse
}

# noise KIND RATE SECONDS DB OUT
noise() {
  local kind="$1" rate="$2" length="$3" db="$4" file="$work/noise-raw.wav"
  case "$kind" in
  white) sox -R -n -r "$rate" -c 1 "${float[@]}" "$file" synth "$length" whitenoise vol 0.5 ;;
  pink) sox -R -n -r "$rate" -c 1 "${float[@]}" "$file" synth "$length" pinknoise vol 0.5 ;;
  # Mains hum: a 50 Hz buzz with its harmonics up to a few hundred hertz.
  hum) sox -R -n -r "$rate" -c 1 "${float[@]}" "$file" synth "$length" square 50 vol 0.5 lowpass 400 ;;
  # Traffic or handling rumble: almost all of it below 60 Hz.
  rumble) sox -R -n -r "$rate" -c 1 "${float[@]}" "$file" synth "$length" brownnoise vol 0.5 \
    lowpass 60 lowpass 60 ;;
  esac
  set_level "$file" "$5" "$db"
}

# assemble NAME KIND RATE NOISEKIND NOISEDB BED PHRASE:DB...: the phrases at their levels
# with pauses of 0.9 to 1.8 s, over the noise (and the bed, a file or "-").
assemble() {
  local name="$1" kind="$2" rate="$3" noisekind="$4" noisedb="$5" bed="$6"
  shift 6
  local parts=() t=0 i=0 pause phrase db level length
  : >"$out/$name.phrases"
  for item in "$@"; do
    phrase="${item%:*}"
    db="${item##*:}"
    pause="$(awk -v i="$i" -v s="${PAUSE_SCALE:-1}" 'BEGIN {print s * (0.9 + 0.3 * ((i * 7) % 4))}')"
    sox -n -r "$rate" -c 1 "${float[@]}" "$work/pause$i.wav" trim 0 "$pause"
    level="$work/level$i.wav"
    set_level "$phrase" "$level" "$db"
    length="$(seconds "$level")"
    t="$(awk -v t="$t" -v p="$pause" 'BEGIN {print t + p}')"
    awk -v t="$t" -v l="$length" 'BEGIN {printf "%.4f %.4f\n", t, t + l}' >>"$out/$name.phrases"
    t="$(awk -v t="$t" -v l="$length" 'BEGIN {print t + l}')"
    parts+=("$work/pause$i.wav" "$level")
    i=$((i + 1))
  done
  sox -n -r "$rate" -c 1 "${float[@]}" "$work/tail.wav" trim 0 1.2
  parts+=("$work/tail.wav")
  sox "${parts[@]}" "${float[@]}" "$work/speech.wav"
  length="$(seconds "$work/speech.wav")"
  noise "$noisekind" "$rate" "$length" "$noisedb" "$work/noise.wav"
  local mix=(-v 1 "$work/speech.wav" -v 1 "$work/noise.wav")
  if [[ "$bed" != "-" ]]; then
    sox "$bed" "${float[@]}" "$work/bed-cut.wav" trim 0 "$length"
    mix+=(-v 1 "$work/bed-cut.wav")
  fi
  sox -m "${mix[@]}" "${float[@]}" "$out/$name.wav"
  echo "$name $kind" >>"$out/corpus.list"
  echo "corpus: $name ($kind, $# phrases, $noisekind noise at $noisedb dBFS)" >&2
}

# speak VOICE RATE TEXT...: one trimmed phrase file per text; prints their paths. SPEAK
# holds more espeak-ng options (pitch, speed), COLOUR sox effects after the trim (a room, a
# telephone line).
speak() {
  local voice="$1" rate="$2" n=0
  shift 2
  for text in "$@"; do
    local file="$work/$voice-$n.wav"
    # shellcheck disable=SC2086
    espeak-ng -v "$voice" -s 150 ${SPEAK:-} -w "$work/raw.wav" "$text"
    trimmed "$work/raw.wav" "$file" "$rate"
    if [[ -n "${COLOUR:-}" ]]; then
      # shellcheck disable=SC2086
      sox "$file" "${float[@]}" "$work/coloured.wav" $COLOUR
      mv "$work/coloured.wav" "$file"
    fi
    echo "$file"
    n=$((n + 1))
  done
}

# with_levels DB... < paths: pairs each path with a level, PATH:DB.
with_levels() {
  local levels=("$@") n=0
  while read -r path; do
    echo "$path:${levels[n % ${#levels[@]}]}"
    n=$((n + 1))
  done
}

english=("The quick brown fox jumps over the lazy dog near the river bank."
  "Please call me back when you have a moment to talk."
  "We will meet again at the station tomorrow morning."
  "This recording was made in a small room with the window open."
  "Nobody expected the meeting to run for three whole hours."
  "Turn left at the second light and keep going until the bridge."
  "The weather report says it will rain for most of the week."
  "Thank you all for listening, and see you next time.")
german=("Der Zug nach Berlin faehrt heute eine Stunde spaeter ab."
  "Wir sehen uns morgen frueh am Bahnhof wieder."
  "Bitte schliessen Sie die Tuer, wenn Sie hinausgehen."
  "Das Wetter wird am Wochenende deutlich besser."
  "Niemand hatte mit einer so langen Sitzung gerechnet."
  "Vielen Dank fuer Ihre Aufmerksamkeit und bis bald.")
french=("Le train pour Paris partira avec une heure de retard."
  "Nous nous retrouverons demain matin devant la gare."
  "Merci de fermer la porte en sortant de la salle."
  "La reunion a dure beaucoup plus longtemps que prevu."
  "Il va pleuvoir pendant presque toute la semaine."
  "Merci de votre attention et a bientot.")
spanish=("El tren para Madrid sale con una hora de retraso."
  "Nos vemos manana por la manana en la estacion."
  "Por favor cierre la puerta cuando salga."
  "Nadie esperaba que la reunion durara tanto tiempo.")

# ---- synthetic dialog ----
speak en-us 44100 "${english[@]}" | with_levels -12 -30 -20 -36 -16 -26 -10 -33 >"$work/list"
mapfile -t items <"$work/list"
assemble en-us-white speech 44100 white -60 - "${items[@]}"

speak de 44100 "${german[@]}" | with_levels -8 -24 -15 -32 -18 -28 >"$work/list"
mapfile -t items <"$work/list"
assemble de-pink speech 44100 pink -55 - "${items[@]}"

speak fr+f3 44100 "${french[@]}" | with_levels -22 -38 -14 -30 -26 -18 >"$work/list"
mapfile -t items <"$work/list"
assemble fr-female-hum speech 44100 hum -58 - "${items[@]}"

speak en-gb+m3 48000 "${english[@]:0:6}" | with_levels -40 -25 -34 -20 -28 -38 >"$work/list"
mapfile -t items <"$work/list"
assemble en-gb-quiet-white speech 48000 white -70 - "${items[@]}"

# Two speakers in turn, one much quieter than the other.
{
  speak en-us+f2 44100 "${english[@]:0:3}"
  speak es 44100 "${spanish[@]:0:3}"
} | awk 'NR <= 3 {a[NR] = $0} NR > 3 {print a[NR - 3]; print $0}' |
  with_levels -14 -30 -16 -28 -12 -32 >"$work/list"
mapfile -t items <"$work/list"
assemble dialog-en-es-pink speech 44100 pink -62 - "${items[@]}"

# Noise close to the quiet words: what limits any leveler that goes by level.
speak it 44100 "Il treno per Roma parte con un'ora di ritardo." \
  "Ci vediamo domani mattina alla stazione." "Per favore chiudi la porta quando esci." \
  "Nessuno si aspettava una riunione cosi lunga." | with_levels -16 -34 -20 -30 >"$work/list"
mapfile -t items <"$work/list"
assemble it-loud-white speech 44100 white -45 - "${items[@]}"

# ---- interviews ----
# turns A B: the lines of two lists of paths taken in turn, A first.
turns() {
  paste -d '\n' "$1" "$2" | sed '/^$/d'
}

# A far speaker between close ones: the far one in a room, further off, and much quieter.
speak en-us 44100 "${english[@]:0:4}" >"$work/close"
COLOUR="highpass 120 lowpass 3500 pad 0 0.3 reverb 70 50 100" \
  speak en-gb+m3 44100 "${english[@]:4:4}" >"$work/far"
turns "$work/close" "$work/far" | with_levels -14 -36 -16 -34 -13 -38 -15 -35 >"$work/list"
mapfile -t items <"$work/list"
assemble far-close-pink speech 44100 pink -64 - "${items[@]}"

# A shout, then a calm turn after a short pause.
SPEAK="-p 80 -s 175" speak en-us+m3 44100 "${english[@]:0:4}" >"$work/shout"
SPEAK="-p 30 -s 130" speak en-us+f2 44100 "${english[@]:4:4}" >"$work/calm"
turns "$work/shout" "$work/calm" | with_levels -8 -30 -9 -32 -8 -28 -10 -31 >"$work/list"
mapfile -t items <"$work/list"
PAUSE_SCALE=0.5 assemble shout-calm-white speech 44100 white -66 - "${items[@]}"

# A whispered interview: two whispering voices, quiet and far apart in level.
speak en-us+whisper 44100 "${english[@]:0:3}" >"$work/whisper-a"
speak en-gb+whisperf 44100 "${english[@]:3:3}" >"$work/whisper-b"
turns "$work/whisper-a" "$work/whisper-b" | with_levels -34 -46 -38 -44 -36 -48 >"$work/list"
mapfile -t items <"$work/list"
assemble whispers-white speech 44100 white -72 - "${items[@]}"

# Rumble under speech: the noise, almost all below 60 Hz, louder than the quiet words.
speak en-us+m2 48000 "${english[@]:1:6}" | with_levels -14 -32 -20 -36 -16 -28 >"$work/list"
mapfile -t items <"$work/list"
assemble rumble-under-speech speech 48000 rumble -38 - "${items[@]}"

# A phone guest: the host close, the guest through a telephone line, quieter.
speak en-us 16000 "${english[@]:0:3}" >"$work/host"
COLOUR="sinc 300-3400 rate 8000 rate 16000 overdrive 5" \
  speak en-gb+f2 16000 "${english[@]:3:3}" >"$work/guest"
turns "$work/host" "$work/guest" | with_levels -16 -30 -14 -32 -17 -29 >"$work/list"
mapfile -t items <"$work/list"
assemble phone-guest-pink speech 16000 pink -60 - "${items[@]}"

# ---- real recorded voices ----
# voices RATE DECODE SRC...: each recording decoded (DECODE SRC OUT), trimmed, at RATE;
# prints their paths. Recordings the package does not have are left out.
voices() {
  local rate="$1" decode="$2" n=0
  shift 2
  for src in "$@"; do
    [[ -f "$src" ]] || continue
    "$decode" "$src" "$work/decoded.wav"
    trimmed "$work/decoded.wav" "$work/voice-$rate-$n.wav" "$rate"
    echo "$work/voice-$rate-$n.wav"
    n=$((n + 1))
  done
}
from_g722() { ffmpeg -hide_banner -loglevel error -nostdin -y -i "$1" "$2"; }
from_raw8k() { sox -t raw -r 8000 -e signed -b 16 -c 1 "$1" "${float[@]}" "$2"; }

prompts=()
for p in vm-toenternumber queue-callswaiting vm-tomakecall confbridge-mute-in vm-deleted \
  vm-onefor vm-options vm-savedto vm-intro; do
  prompts+=("/usr/share/asterisk/sounds/en_US_f_Allison/$p.g722")
done
voices 16000 from_g722 "${prompts[@]}" | with_levels -14 -32 -20 -36 -18 -28 -24 -12 -30 \
  >"$work/list"
mapfile -t items <"$work/list"
assemble asterisk-allison-white speech 16000 white -65 - "${items[@]}"

speakers=()
for c in hts1a morig forig kristoff mmt1 big_dog cross g3plx; do
  speakers+=("/usr/share/codec2/raw/$c.raw")
done
voices 8000 from_raw8k "${speakers[@]}" | with_levels -16 -34 -22 -12 -28 -38 -20 -26 \
  >"$work/list"
mapfile -t items <"$work/list"
assemble codec2-voices-pink speech 8000 pink -52 - "${items[@]}"

# ---- a vocal over a music bed ----
# The bed: a slow chord loop, steady at -34 dBFS RMS through phrases and pauses alike.
for chord in "C3 E3 G3 C4" "A2 E3 A3 C4" "F2 C3 F3 A3" "G2 D3 G3 B3"; do
  read -r a b c d <<<"$chord"
  sox -R -n -r 44100 -c 1 "${float[@]}" "$work/chord-$a.wav" \
    synth 2 pluck "$a" pluck "$b" pluck "$c" pluck "$d" remix - fade 0 2 0.3
done
sox "$work"/chord-C3.wav "$work"/chord-A2.wav "$work"/chord-F2.wav "$work"/chord-G2.wav \
  "${float[@]}" "$work/loop.wav"
sox "$work/loop.wav" "${float[@]}" "$work/bed-long.wav" repeat 20
set_level "$work/bed-long.wav" "$work/bed.wav" -34
speak en-us+m2 44100 "${english[@]:2:6}" | with_levels -14 -26 -18 -30 -12 -22 >"$work/list"
mapfile -t items <"$work/list"
assemble vocal-over-bed music 44100 white -70 "$work/bed.wav" "${items[@]}"

# ---- a bass line ----
# Bars of four plucked notes, each bar at its own level.
: >"$work/list"
n=0
for bar in "A1 A1 E2 G1" "D2 D2 A1 C2" "E1 E1 B1 D2" "A1 C2 E2 A1" "G1 G1 D2 F2" "A1 A1 E2 A1"; do
  notes=()
  for note in $bar; do
    sox -n -r 44100 -c 1 "${float[@]}" "$work/note.wav" \
      synth 0.4 sawtooth "$note" lowpass 250 fade 0.005 0.4 0.15
    cp "$work/note.wav" "$work/note$n-${#notes[@]}.wav"
    notes+=("$work/note$n-${#notes[@]}.wav")
  done
  sox "${notes[@]}" "${float[@]}" "$work/bar$n.wav"
  levels=(-12 -28 -18 -34 -14 -24)
  echo "$work/bar$n.wav:${levels[n]}" >>"$work/list"
  n=$((n + 1))
done
mapfile -t items <"$work/list"
assemble bass-line bass 44100 hum -62 - "${items[@]}"

echo "corpus: $(wc -l <"$out/corpus.list") files in $out" >&2
