#!/usr/bin/env bash
# Ardour 7 headless (ardour7-lua, the "None (Dummy)" backend): a session with a stereo track
# carrying the plug-in, its side chain connected to another track, settings changed,
# saved, closed and loaded again gives back the settings, the latency, the side chain and
# the state; an export rides the recorded audio from the side chain's level ("Fix") and is
# latency-compensated (the impulse stays on its frame although PreDelay delays the
# plug-in's output by 10 ms); and with a constant "Out:Gain" lane and "Read", an export
# applies the lane's gain.
#
#   ardour_session.sh BUNDLE HOSTS_AUDIO
source "$(dirname "$0")/common.sh"
need ardour7-lua ardour7-export soxi base64 od timeout
bundle="$1" hosts_audio="$2"
here="$(dirname "$0")"
use_bundle "$bundle"
export VM_SESSION_DIR="$SCRATCH/session" VM_SESSION_NAME=ride VM_SCRIPTS="$here"

# What ardour_create.lua sets, by port index (the session keeps it by symbol).
declare -A settings=([3]=30 [4]=500 [5]=0 [6]=-24 [9]=-40 [10]=1 [11]=-3 [12]=9 [14]=1 [20]=2)
latency=480 # PreDelay's 10 ms at 48 kHz
impulse=24000

lua() {
  timeout 120 ardour7-lua "$here/$1" >"$SCRATCH/$1.log" 2>&1 ||
    fail "$1 failed: $(tail -20 "$SCRATCH/$1.log")"
  grep -q '^saved=1$' "$SCRATCH/$1.log" || fail "$1 did not save: $(tail -20 "$SCRATCH/$1.log")"
}
printed() { sed -n "s/^$2=//p" "$SCRATCH/$1.log" | tail -1; }
same_number() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 == b + 0 && a != "") }'; }

lua ardour_create.lua
[[ "$(printed ardour_create.lua latency)" == "$latency" ]] ||
  fail "Ardour sees a latency of $(printed ardour_create.lua latency) frames, not $latency"

# The takes are the length the transport ran. "voice" becomes a tone at -40 dB with one
# impulse, "key" a tone at -20 dB.
mapfile -t takes < <(find "$VM_SESSION_DIR/interchange" -name '*voice*.wav' | sort)
((${#takes[@]} == 2)) || fail "expected a stereo take on voice, found: ${takes[*]:-none}"
key_take="$(find "$VM_SESSION_DIR/interchange" -name '*key*.wav')"
[[ -n "$key_take" ]] || fail "no take on key"
frames="$(soxi -s "${takes[0]}" 2>/dev/null)"
((frames > impulse + 48000)) || fail "the take is only $frames frames long"
for take in "${takes[@]}"; do
  "$hosts_audio" make "$take" "$frames" 48000 "$impulse" || fail "cannot write $take"
done
"$hosts_audio" make "$key_take" "$frames" 48000 -1 -20 || fail "cannot write $key_take"

lua ardour_reload.lua
[[ "$(printed ardour_reload.lua plugin)" == "Velomark Stereo" ]] || fail "the plug-in did not come back"
for port in "${!settings[@]}"; do
  value="$(printed ardour_reload.lua "port$port")"
  same_number "$value" "${settings[$port]}" ||
    fail "port $port came back as ${value:-nothing}, not ${settings[$port]}"
done
[[ "$(printed ardour_reload.lua latency)" == "$latency" ]] ||
  fail "after loading, the latency is $(printed ardour_reload.lua latency) frames, not $latency"
[[ "$(printed ardour_reload.lua sidechain)" == 1 ]] || fail "the side chain lost its connection"

# Each save wrote a state folder; the plug-in saved after loading what it saved before,
# and the saved values are the settings.
mapfile -t states < <(find "$VM_SESSION_DIR/plugins" -name state.ttl | sort -V)
((${#states[@]} >= 2)) || fail "expected a state from each save, found: ${states[*]:-none}"
chunk() { tr -d ' \t\n' <"$1" | grep -oE 'rdf:value"""[A-Za-z0-9+/=]+"""' | sed 's/rdf:value//; s/"//g'; }
before="$(chunk "${states[-2]}")" after="$(chunk "${states[-1]}")"
[[ -n "$before" && "$before" == "$after" ]] ||
  fail "the state saved after loading differs: ${states[-2]}: $before, ${states[-1]}: $after"
mapfile -t saved < <(base64 -d <<<"$after" | od -An -v -t f8 | tr -s ' ' '\n' | grep .)
for port in "${!settings[@]}"; do
  same_number "${saved[$port]:-}" "${settings[$port]}" ||
    fail "the state holds ${saved[$port]:-nothing} for port $port, not ${settings[$port]}"
done

# ardour7-export 7.3 crashes in about one run of five while it frees its export graph after
# writing the file (an abort or a segmentation fault in its export channels and formats,
# with or without any plug-in in the session): a crash is tried again.
# export_session OUT.wav
export_session() {
  local attempt out="$1"
  for attempt in $(seq 8); do
    rm -f "$out"
    local status=0
    timeout 120 ardour7-export -b float -o "$out" "$VM_SESSION_DIR" \
      "$VM_SESSION_NAME" >"$SCRATCH/export.log" 2>&1 || status=$?
    ((status != 0)) || return 0
    ((status == 134 || status == 139)) ||
      fail "ardour7-export failed ($status): $(tail -5 "$SCRATCH/export.log")"
    echo "ardour7-export crashed ($status, attempt $attempt), trying again" >&2
  done
  fail "ardour7-export crashed 8 times: $(tail -5 "$SCRATCH/export.log")"
}
export_session "$SCRATCH/ride.wav"
# The side chain is 4 dB above the target of -24: the ride holds Min Gain (-3 dB). Riding
# on the main input instead would hold Max Gain (+9 dB), and no ride 0 dB.
"$hosts_audio" check "${takes[0]}" "$SCRATCH/ride.wav" "$impulse" -3 1 1.5 ||
  fail "the export is not the ridden, latency-compensated take"

lua ardour_read.lua
export_session "$SCRATCH/read.wav"
"$hosts_audio" check "${takes[0]}" "$SCRATCH/read.wav" "$impulse" -6 0.5 1.5 ||
  fail "the export in \"Read\" does not apply the Out:Gain lane"
