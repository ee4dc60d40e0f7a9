#!/usr/bin/env bash
# The bundle in jalv on a private dummy JACK server: it runs, its latency reaches JACK and
# follows the look-ahead switch, and its factory presets are listed and load.
# Then jalv.gtk3 on a private Xvfb embeds the editor: its window has the editor's size and
# shows what `velomark snapshot` draws (apart from the meters, which run on silence here).
#   jalv_test.sh BUNDLE VELOMARK_COMMAND AAX_BUNDLE
# Exits 77 (skipped) when jackd or jalv is not installed.
set -uo pipefail
bundle="$(cd "$1" && pwd)" velomark="$2" aax="$3"
for tool in jackd jalv jack_lsp jack_connect stdbuf; do
  command -v "$tool" >/dev/null || { echo "$tool not installed"; exit 77; }
done

work="$(mktemp -d)"
server="velomark-test-$$"
jack_pid="" jalv_pid="" gtk_pid="" xvfb_pid=""
cleanup() {
  exec 7>&- 2>/dev/null
  [[ -n "$jalv_pid" ]] && kill "$jalv_pid" 2>/dev/null && wait "$jalv_pid" 2>/dev/null
  [[ -n "$gtk_pid" ]] && kill "$gtk_pid" 2>/dev/null && wait "$gtk_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [[ -n "$jack_pid" ]] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- jalv said:"; cat "$work/jalv.log"; exit 1; }

# Polls (up to 30 s) until the command succeeds.
wait_for() {
  for _ in $(seq 300); do
    if eval "$1" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

mkdir -p "$work/lv2"
ln -s "$bundle" "$work/lv2/velomark.lv2"
mkdir -p "$work/data" # the plug-in's folders and default preset: empty ones of the test's own
export LV2_PATH="$work/lv2" JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1
export XDG_DATA_HOME="$work/data"
jackd -n "$server" -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jack_pid=$!
wait_for "jack_lsp system:capture_1 | grep -q capture_1" || { cat "$work/jackd.log"; fail "jackd did not start"; }

mkfifo "$work/in"
touch "$work/jalv.log"
stdbuf -oL jalv -c pre_delay=1 -n vminst http://kelvarsoft.com/plugins/velomark#mono \
  <"$work/in" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 7>"$work/in" # jalv ends when its input ends: keep a writer open
wait_for "jack_lsp vminst:out | grep -q vminst:out" || fail "the plug-in's ports never appeared"
jack_connect system:capture_1 vminst:in || fail "cannot connect the input"

# 10 ms of look-ahead at 48 kHz.
wait_for "jack_lsp -l vminst:out | grep -q '480 480'" || fail "latency 480 never reached JACK"
echo "set pre_delay 0" >&7
wait_for "jack_lsp -l vminst:out | grep -q 'playback latency = \[ 0 0 \]'" ||
  fail "the latency did not go back to 0"

echo presets >&7
wait_for "[[ \$(grep -c 'velomark#preset' '$work/jalv.log') -ge 13 ]]" || fail "13 presets not listed"
grep -q "(Vocal Focus Fast)" "$work/jalv.log" || fail "preset names missing"
uri="$(grep -o 'http://kelvarsoft.com/plugins/velomark#preset[0-9]* (Vocal Focus Fast)' "$work/jalv.log" | cut -d' ' -f1)"
echo "preset $uri" >&7
echo controls >&7
# The preset's attack (1 ms) and pre-filter mode ("Vocal") are now the ports' values.
wait_for "grep -q '^attack = 1.000000' '$work/jalv.log' && grep -q 'pre_filter_mode = 5.000000' '$work/jalv.log'" ||
  fail "the preset did not load"
echo "jalv: runs, latency in JACK, 13 presets listed, a preset loads"

# ---- the editor embedded in jalv.gtk3 ----
for tool in Xvfb jalv.gtk3 xwininfo import compare; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: embedding not checked"; exit 0; }
done
exec 7>&-
kill "$jalv_pid" 2>/dev/null && wait "$jalv_pid" 2>/dev/null
jalv_pid=""
exec 8>"$work/display"
Xvfb -displayfd 8 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for "[[ -s '$work/display' ]]" || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
jalv.gtk3 http://kelvarsoft.com/plugins/velomark#mono >"$work/gtk.log" 2>&1 &
gtk_pid=$!
# The editor's own window: 626 x 504, a child inside jalv's.
wait_for "xwininfo -root -tree | grep -q ' 626x504+'" || { cat "$work/gtk.log"; fail "no embedded editor window"; }
sleep 0.5 # let it draw its first frame (a shot too early only differs more, and fails)
window="$(xwininfo -root -tree | grep ' 626x504+' | tail -1 | awk '{print $1}')"
import -window "$window" "$work/embedded.png" || fail "cannot take the screenshot"
"$velomark" snapshot "$work/snapshot.png" --bundle "$aax" || fail "velomark snapshot failed"
differing="$(compare -metric AE "$work/snapshot.png" "$work/embedded.png" null: 2>&1 | cut -d' ' -f1)"
# The gain needle and the idle LED move with the audio: a few hundred pixels of 315504.
if ! [[ "$differing" =~ ^[0-9]+$ ]] || ((differing > 3000)); then
  fail "the embedded editor differs from the snapshot in $differing pixels"
fi
echo "jalv.gtk3: the editor is embedded at 626x504 and looks as the snapshot ($differing pixels differ)"
