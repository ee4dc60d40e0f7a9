#!/usr/bin/env bash
# The shipped PipeWire configuration, headless: PipeWire, WirePlumber and a private session
# bus; a null sink drives the graph and a virtual microphone stands in for the default one.
# A file played into that microphone comes out of "Velomark microphone" (pw-record) equal,
# after the recording's leading silence, to `velomark render` of the file with the factory
# preset whose settings the configuration names.
#
#   pipewire_microphone.sh BUNDLE VELOMARK HOSTS_AUDIO CONFIG DEMO_WAV
source "$(dirname "$0")/common.sh"
need pipewire wireplumber pw-cli pw-link pw-play pw-record dbus-daemon sox
bundle="$1" velomark="$2" audio="$3" config="$4" demo="$5"
use_bundle "$bundle"

export XDG_RUNTIME_DIR="$SCRATCH/run" XDG_STATE_HOME="$SCRATCH/home/state"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR
conf_d="$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
mkdir -p "$conf_d"
cp "$config" "$conf_d/"
cat >"$conf_d/test-devices.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "velomark-test-sink"
      media.class = Audio/Sink
      audio.position = [ MONO ]
    }
  }
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "velomark-test-mic"
      media.class = Audio/Source/Virtual
      audio.position = [ MONO ]
      priority.session = 3000
    }
  }
]
CONF

export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
start_background "$SCRATCH/dbus.log" dbus-daemon --session --nofork \
  --address="$DBUS_SESSION_BUS_ADDRESS"
wait_for 30 "the session bus" test -S "$XDG_RUNTIME_DIR/bus"
start_background "$SCRATCH/pipewire.log" pipewire
pw_up() { timeout 10 pw-cli info 0 >/dev/null 2>&1; }
wait_for 30 "PipeWire" pw_up
start_background "$SCRATCH/wireplumber.log" wireplumber

# linked OUT_PORT IN_PORT: the session has linked the two ports.
linked() { timeout 10 pw-link -l 2>/dev/null | grep -A1 -F -x "$1" | grep -q -F "|-> $2"; }
has_port() { timeout 10 pw-link -o 2>/dev/null | grep -q -F -x "$1"; }
wait_for 30 "the filter to capture the default microphone" \
  linked velomark-test-mic:capture_MONO capture.velomark_microphone:input_MONO
grep -i "error" "$SCRATCH/pipewire.log" | grep -i -e lv2 -e filter && fail "the filter reported errors"

# Speech, 48 kHz as the graph runs, with silence after it for the stream's last quantum.
sox "$demo" -r 48000 -e floating-point -b 32 "$SCRATCH/in.wav" trim 0 6 pad 0 0.5
"$velomark" render "$SCRATCH/in.wav" "$SCRATCH/ref.wav" --preset "Dialog Focus Steady" \
  --format float -q || fail "velomark render failed"

start_background "$SCRATCH/record.log" pw-record --target velomark_microphone --format f32 \
  --rate 48000 --channels 1 "$SCRATCH/rec.wav"
record_pid=$BG_PID
wait_for 30 "pw-record to be linked" linked velomark_microphone:capture_MONO pw-record:input_MONO
# Played unlinked and linked by hand: the session would send it to the default sink.
start_background "$SCRATCH/play.log" pw-play -P '{ node.autoconnect = false node.name = velomark-test-play }' \
  "$SCRATCH/in.wav"
play_pid=$BG_PID
wait_for 30 "pw-play's port" has_port velomark-test-play:output_MONO
timeout 10 pw-link velomark-test-play:output_MONO velomark-test-mic:input_MONO ||
  fail "cannot link pw-play to the test microphone"
finished() { ! kill -0 "$play_pid" 2>/dev/null; }
wait_for 60 "pw-play to finish the file" finished

# Half a second more of recording past the end of the file, then pw-record closes it.
bytes_then=$(stat -c %s "$SCRATCH/rec.wav")
recorded_past() { (($(stat -c %s "$SCRATCH/rec.wav") >= bytes_then + 48000 * 4 / 2)); }
wait_for 30 "half a second more of recording" recorded_past
kill -INT "$record_pid"
stop_client "$record_pid"

"$audio" same "$SCRATCH/ref.wav" "$SCRATCH/rec.wav" ||
  fail "the Velomark microphone differs from velomark render"
echo "PASS: the Velomark microphone equals velomark render of the same file"
