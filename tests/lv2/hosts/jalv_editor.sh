#!/usr/bin/env bash
# jalv.gtk3 under a private Xvfb and a private dummy JACK server: the editor is embedded
# in the host's window and shows the host's settings as `velomark snapshot` draws the same
# state (silence running through it), and its meters move once audio runs; a pointer drag
# on the Attack knob sends the host new Attack values through the UI's write function (with
# a touch and a release where the host offers them), one on Min Gain under Link Min/Max
# sends the linked Max Gain as well, and the editor's preset arrow sends the preset's
# values.
#
#   jalv_editor.sh BUNDLE VELOMARK WRITE_LOG_SHIM
source "$(dirname "$0")/common.sh"
need jackd jack_lsp jack_connect jack_metro jalv.gtk3 Xvfb xdotool xwininfo import identify compare sox
bundle="$1" velomark="$2" shim="$3"
use_bundle "$bundle"
start_jackd 48000
start_xvfb

# The host's settings, as jalv sets its ports and as the command names the parameters.
jalv_settings=(-c attack=250 -c target_level=-24 -c pre_filter_mode=4 -c filter_focus=1)
snapshot_settings=(--set "Attack ms=250" --set "Target Level dB=-24"
  --set "PreFilter Mode=Speech" --set "Filter Focus Off/On=On")
attack_port=3

sox -n -r 48000 -c 1 -b 32 -e floating-point "$SCRATCH/silence.wav" trim 0 3
"$velomark" snapshot "$SCRATCH/expected.png" --input "$SCRATCH/silence.wav" --at 2.5 \
  "${snapshot_settings[@]}" >/dev/null
read -r width height < <(identify -format '%w %h\n' "$SCRATCH/expected.png")

writes="$SCRATCH/writes.log"
: >"$writes"
LD_PRELOAD="$shim" VELOMARK_SUIL_LOG="$writes" start_background "$SCRATCH/jalv.log" \
  jalv.gtk3 --jack-name vm_editor -x "${jalv_settings[@]}" \
  "http://kelvarsoft.com/plugins/velomark#mono"
jalv_pid="$BG_PID"

host_window() { xdotool search --name '^Velomark Mono$' 2>/dev/null | head -1; }
has_host_window() { [[ -n "$(host_window)" ]]; }
wait_for 30 "jalv.gtk3's window" has_host_window
# The editor's own window: inside the host's window, at the editor's size, and made by
# another X client than the host's windows (the plug-in's own connection; the client is
# the top bits of a window id). A line of `xwininfo -tree` reads
# "0xID (name): (class)  WxH+X+Y  +ABSX+ABSY".
editor_at() {
  local host id rest
  host="$(host_window)"
  [[ -n "$host" ]] || return 0
  xwininfo -tree -id "$host" 2>/dev/null |
    grep -E " ${width}x${height}\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+$" |
    while read -r id rest; do
      if (((id >> 21) != (host >> 21))); then
        awk '{ print $NF }' <<<"$rest" | tr '+' ' '
      fi
    done | tail -1
}
has_editor() { [[ -n "$(editor_at)" ]]; }
wait_for 30 "the plug-in's ${width}x${height} editor window inside jalv.gtk3's window" has_editor
read -r x y < <(editor_at)

# compare_shown: takes the editor's area of the screen (shown.png) and sets `differing` to
# the number of its pixels further than 10 % of the range from expected.png's.
differing=""
compare_shown() {
  import -window root -crop "${width}x${height}+${x}+${y}" +repage "$SCRATCH/shown.png" 2>/dev/null ||
    return 1
  differing="$(compare -metric AE -fuzz 10% "$SCRATCH/shown.png" "$SCRATCH/expected.png" \
    "$SCRATCH/difference.png" 2>&1 || true)"
  [[ "$differing" =~ ^[0-9]+$ ]]
}
# A few pixels may differ in a font's edges.
editor_matches() { compare_shown && ((differing <= 40)); }
if ! (wait_for 30 "the embedded editor to look as velomark snapshot draws it" editor_matches); then
  fail "the editor in jalv.gtk3 differs from velomark snapshot in $differing pixels" \
    "(see $SCRATCH/shown.png, expected.png, difference.png; VELOMARK_KEEP_SCRATCH=1 keeps them)"
fi

# Clicks into the plug-in: the meters and lights of the embedded editor move.
start_metro
jack_client connect "$METRO" vm_editor:in || fail "cannot connect the clicks"
editor_moved() { compare_shown && ((differing > 500)); }
wait_for 30 "the editor's meters to move with the clicks" editor_moved

# Drag the Attack knob (EditorLayout.cpp: a 64-pixel knob at 128,255) upwards, a step at a
# time once the host has the value of the step before.
attack_values() { grep "^write $attack_port " "$writes" | awk '$3 != 250 { print $3 }'; }
attack_writes() { (($(attack_values | wc -l) >= $1)); }
xdotool mousemove $((x + 160)) $((y + 287)) mousedown 1
for step in 1 2 3 4; do
  xdotool mousemove $((x + 160)) $((y + 287 - 10 * step))
  wait_for 10 "Attack value $step from the drag in the host" attack_writes "$step"
done
xdotool mouseup 1

# Each step up raised the value the host holds, within the parameter's range.
attack_values | awk 'BEGIN { previous = 250 }
  { if ($1 <= previous || $1 > 5000) exit 1; previous = $1 }' ||
  fail "dragging Attack up from 250 ms wrote: $(attack_values | tr '\n' ' ')"
# jalv offers no ui:touch; a host that does sees a touch before the values and a release.
if grep -q '^touch ' "$writes"; then
  order="$(sed -n "/^touch $attack_port 1$/,\$p" "$writes" | grep " $attack_port " | awk '{ print $1 ($1 == "touch" ? $3 : "") }' | uniq |
    tr -d '\n')"
  [[ "$order" == "touch1writetouch0" ]] || fail "touch, values, release expected: $(cat "$writes")"
fi

# Min Gain down with Link Min/Max on (the default): the host gets both limits.
min_port=11 max_port=12
last_write() { grep "^write $1 " "$writes" | tail -1 | awk '{ print $3 }'; }
limits_linked() {
  local min max
  min="$(last_write $min_port)" max="$(last_write $max_port)"
  [[ -n "$min" && -n "$max" ]] && awk -v a="$min" -v b="$max" 'BEGIN { exit !(a < -6 && b == -a) }'
}
xdotool mousemove $((x + 375)) $((y + 287)) mousedown 1
for step in 1 2 3 4; do
  xdotool mousemove $((x + 375)) $((y + 287 + 10 * step))
done
wait_for 10 "Min Gain below -6 dB and Max Gain its opposite in the host" limits_linked
xdotool mouseup 1

# The editor's "next preset" arrow loads the first factory preset, "Vocal Ride Slow": the
# host gets its values (PreFilter "Vocal", Release 2500 ms) as it gets the knobs'.
xdotool mousemove $((x + 449)) $((y + 26)) click 1
preset_written() { [[ "$(last_write 15)" == 5 && "$(last_write 4)" == 2500 ]]; }
wait_for 10 "the host to get \"Vocal Ride Slow\" from the editor's preset arrow" preset_written

# The host closes the editor and the plug-in when it quits.
kill -TERM "$jalv_pid"
status=0
wait "$jalv_pid" || status=$?
((status == 0)) || fail "jalv.gtk3 ended with status $status on quitting: $(tail -5 "$SCRATCH/jalv.log")"
