#!/usr/bin/env bash
# jalv with a private dummy JACK server at 44.1 kHz (10 ms is 441 frames): each type runs
# and rides the clicks of jack_metro (its level meters show them), the latency it reports
# reaches JACK from the start, and the factory presets are listed
# and load (a preset's PreDelay setting moves the latency JACK shows). "Read" plays back
# the Out:Gain the host set before the first block.
#
#   jalv_console.sh BUNDLE VELOMARK
source "$(dirname "$0")/common.sh"
need jackd jack_lsp jack_connect jack_metro jalv stdbuf
bundle="$1" velomark="$2"
use_bundle "$bundle"
start_jackd 44100
start_metro

mapfile -t factory < <("$velomark" presets list)
((${#factory[@]} == 13)) || fail "velomark presets list gave ${#factory[@]} names: ${factory[*]}"

# playback_latency PORT: the latency range JACK shows for PORT ("441 441"); jalv puts the
# plug-in's latency on its output ports when nothing is connected (LSP's plug-ins alike).
playback_latency() {
  jack_client lsp -l "$1" 2>/dev/null | awk '/playback latency/ { print $6, $7; exit }'
}
latency_is() { [[ "$(playback_latency "$1")" == "$2 $2" ]]; }

# The lines jalv printed after a mark; its output is appended, so it can be cut between
# commands.
printed_has() { grep -qE "$2" "$1"; }

for type in mono stereo; do
  uri="http://kelvarsoft.com/plugins/velomark#$type"
  client="vm_$type"
  out="$client:out"
  [[ $type == stereo ]] && out="$client:out_l"
  commands="$SCRATCH/$client.in" printed="$SCRATCH/$client.out"
  mkfifo "$commands"
  exec {cmd_fd}<>"$commands" # held open: jalv ends when its input ends
  : >"$printed"
  stdbuf -oL jalv -x -n "$client" -c pre_delay=1 "$uri" <"$commands" >>"$printed" 2>&1 &
  jalv_pid=$!
  STARTED_PIDS+=("$jalv_pid")

  wait_for 30 "the latency of $type (441 frames) in JACK" \
    latency_is "$out" 441
  echo monitors >&"$cmd_fd"
  wait_for 30 "jalv to print the latency port" printed_has "$printed" '^(> )?latency = 441\.0'

  # The clicks through the plug-in: both level meters leave the floor of -96 dB.
  [[ $type == stereo ]] && in="$client:in_l" || in="$client:in"
  jack_client connect "$METRO" "$in" || fail "cannot connect $METRO to $in"
  meters_moved() {
    : >"$printed"
    echo monitors >&"$cmd_fd"
    wait_for 30 "jalv to print the output ports" printed_has "$printed" '^(> )?clip = '
    awk '/^(> )?(input|output)_level = / { split($0, f, " = "); if (f[2] > -60) ++n }
      END { exit n != 2 }' "$printed"
  }
  wait_for 30 "the input and output meters of $type to show the clicks" meters_moved

  : >"$printed"
  echo presets >&"$cmd_fd"
  wait_for 30 "jalv to list 13 presets" eval "(( \$(grep -c '#preset[0-9]* (' '$printed') == 13 ))"
  for name in "${factory[@]}"; do
    grep -qF "($name)" "$printed" || fail "jalv does not list the factory preset \"$name\""
  done
  preset_uri() { grep -F "($1)" "$printed" | grep -oE 'http:[^ ]+' | head -1; }
  off="$(preset_uri "Vocal Ride Slow")" on="$(preset_uri "Bass Slow")"

  # "Vocal Ride Slow" turns PreDelay off, "Bass Slow" turns it back on.
  echo "preset $off" >&"$cmd_fd"
  wait_for 30 "latency 0 after \"Vocal Ride Slow\"" latency_is "$out" 0
  echo "preset $on" >&"$cmd_fd"
  wait_for 30 "latency 441 after \"Bass Slow\"" latency_is "$out" 441
  : >"$printed"
  echo controls >&"$cmd_fd"
  wait_for 30 "jalv to print the controls" printed_has "$printed" '^(> )?side_chain_mode = '
  grep -qE '^(> )?release = 5000\.0' "$printed" && grep -qE '^(> )?min_gain = -12\.0' "$printed" ||
    fail "\"Bass Slow\" did not set its values: $(cat "$printed")"
  exec {cmd_fd}>&-
  stop_client "$jalv_pid" # gone from the server before the next type joins it
done

# "Read" from the start: the ports arrive together in the first block, and the played-back
# gain is the host's Out:Gain (fast attack and release, so it settles within milliseconds).
commands="$SCRATCH/vm_read.in" printed="$SCRATCH/vm_read.out"
mkfifo "$commands"
exec {cmd_fd}<>"$commands"
stdbuf -oL jalv -x -n vm_read -c gain_automation_mode=2 -c out_gain=-6 -c attack=1 -c release=1 \
  -c auto_release=0 "http://kelvarsoft.com/plugins/velomark#mono" <"$commands" >>"$printed" 2>&1 &
STARTED_PIDS+=($!)
applied_gain() {
  : >"$printed"
  echo monitors >&"$cmd_fd"
  wait_for 30 "jalv to print the output ports" printed_has "$printed" '^(> )?clip = '
  sed -nE 's/^(> )?gain = //p' "$printed"
}
gain_is_out_gain() {
  awk -v g="$(applied_gain)" 'BEGIN { exit !(g != "" && g > -6.1 && g < -5.9) }'
}
wait_for 30 "the applied gain to settle at Out:Gain's -6 dB" gain_is_out_gain
gain_is_out_gain || fail "the applied gain left -6 dB: $(applied_gain)"
