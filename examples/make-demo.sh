#!/usr/bin/env bash
# Makes examples/demo.wav: synthetic dialog (espeak-ng) in phrases at very different levels
# with pauses between them, mono 44.1 kHz 16-bit. Needs espeak-ng and sox (Debian packages);
# the committed demo.wav does not. Everything in it is generated here, free to redistribute.
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# text|gain dB|pause after (s)
phrases=(
  "Hello, and welcome to this short demonstration of an automatic level rider.|0|0.8"
  "This sentence is spoken much more quietly, as if the speaker turned away from the microphone.|-11|1.0"
  "And now the voice comes back loud and close, almost too loud for comfort.|3|0.6"
  "A little softer again, but still clearly understandable.|-6|1.2"
  "The rider should even out all of these changes, and rest during the pauses.|-3|0.5"
)
files=()
i=0
for entry in "${phrases[@]}"; do
  IFS='|' read -r text gain pause <<<"$entry"
  espeak-ng -v en-us -s 160 -w "$work/raw$i.wav" "$text"
  sox "$work/raw$i.wav" -r 44100 -c 1 -b 16 "$work/p$i.wav" gain -n -4 gain "$gain" pad 0 "$pause"
  files+=("$work/p$i.wav")
  i=$((i + 1))
done
# A little room noise under everything, so the pauses are not digital silence.
sox "${files[@]}" "$work/speech.wav" pad 0.4 0
length="$(soxi -D "$work/speech.wav")"
sox -n -r 44100 -c 1 -b 16 "$work/noise.wav" synth "$length" pinknoise gain -56
sox -m "$work/speech.wav" "$work/noise.wav" -b 16 demo.wav
soxi demo.wav
