#!/usr/bin/env bash
# The bundle in Ardour 7, headless (ardour7-lua with the "None (Dummy)" backend): a session
# with a track carrying the plug-in, its side chain added and connected to a second track,
# settings changed, a take recorded; saved, closed and loaded again, the settings, the
# state and the latency come back; an export (ardour7-export) is latency-compensated: an
# impulse in the take lands on its own sample.
#   ardour_test.sh BUNDLE
# Exits 77 (skipped) when Ardour's headless tools or sox are not installed.
set -uo pipefail
bundle="$(cd "$1" && pwd)"
for tool in ardour7-lua ardour7-export sox awk; do
  command -v "$tool" >/dev/null || { echo "$tool not installed"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/lv2" "$work/data" "$work/home"
ln -s "$bundle" "$work/lv2/velomark.lv2"
# Only this bundle; the plug-in's folders and Ardour's settings in the test's own places.
export LV2_PATH="$work/lv2" XDG_DATA_HOME="$work/data" HOME="$work/home" XDG_CONFIG_HOME="$work/home"
session="$work/sess"
uri="http://kelvarsoft.com/plugins/velomark#mono"

# Control indices count every control port, outputs included: a port's index.
cat >"$work/create.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("$session", "sess", 48000)
assert(s, "no session")
local tracks = s:new_audio_track(1, 2, nil, 2, "voice", ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true)
local voice = s:route_by_name("voice 1")
local key = s:route_by_name("voice 2")
local proc = ARDOUR.LuaAPI.new_plugin(s, "$uri", ARDOUR.PluginType.LV2, "")
assert(not proc:isnil(), "the plug-in was not found")
voice:add_processor_by_index(proc, 0, nil, true)
ARDOUR.LuaAPI.set_processor_param(proc, 14, 1)  -- pre_delay
ARDOUR.LuaAPI.set_processor_param(proc, 1, 0)   -- power off: the gain settles at 0 dB
ARDOUR.LuaAPI.set_processor_param(proc, 3, 42)  -- attack
ARDOUR.LuaAPI.set_processor_param(proc, 20, 1)  -- side_chain_mode "Follow"
local pi = proc:to_insert()
assert(voice:add_sidechain(proc), "no side chain")
pi:sidechain_input():audio(0):connect(key:output():audio(0):name())
for t in tracks:iter() do t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup) end
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(3000000)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
print("latency " .. pi:signal_latency())
s:save_state("", false, false, false, false, false)
close_session()
LUA
cat >"$work/load.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session("$session", "sess")
assert(s, "the session did not load")
local proc = s:route_by_name("voice 1"):nth_plugin(0)
assert(not proc:isnil(), "the plug-in did not come back")
print("latency " .. proc:to_insert():signal_latency())
for _, i in ipairs({1, 3, 14, 20}) do
  print("param " .. i .. " " .. ARDOUR.LuaAPI.get_processor_param(proc, i))
end
close_session()
LUA

ardour7-lua "$work/create.lua" >"$work/create.log" 2>&1 || { cat "$work/create.log"; fail "creating the session"; }
grep -q "^latency 480$" "$work/create.log" || { cat "$work/create.log"; fail "Ardour did not see 480 frames of latency"; }

ardour7-lua "$work/load.lua" >"$work/load.log" 2>&1 || { cat "$work/load.log"; fail "loading the session"; }
for want in "latency 480" "param 1 0" "param 3 42" "param 14 1" "param 20 1"; do
  grep -q "^$want\(\.0\)\?\b" "$work/load.log" || { cat "$work/load.log"; fail "after reloading: $want"; }
done
ls "$session"/plugins/*/state*/state.ttl >/dev/null 2>&1 || fail "no plug-in state was saved"
grep -q "velomark#state" "$session"/plugins/*/state*/state.ttl || fail "the state holds no chunk"

# The take: an impulse at 1 s, the length of what was recorded.
take="$(ls "$session"/interchange/sess/audiofiles/Take1_voice\ 1-*.wav | head -1)"
[[ -f "$take" ]] || fail "no take was recorded"
frames="$(soxi -s "$take")"
awk -v n="$frames" 'BEGIN { print "; Sample Rate 48000"; print "; Channels 1";
  for (i = 0; i < n; i++) printf "%.9f %s\n", i / 48000, (i == 48000 ? "0.5" : "0") }' >"$work/imp.dat"
sox "$work/imp.dat" -e floating-point -b 32 "$work/imp.wav" && cp "$work/imp.wav" "$take"

# ardour7-export 7.3 now and then aborts in its own teardown when the machine is busy (a
# free in ExportGraphBuilder::reset, with the plug-in clean under valgrind): try again.
exported=0
for _ in 1 2 3; do
  rm -f "$work/export.wav"
  if ardour7-export -b float -o "$work/export.wav" "$session" sess >"$work/export.log" 2>&1; then
    exported=1
    break
  fi
done
((exported)) || { cat "$work/export.log"; fail "the export failed three times"; }
# The sample (0-based) where the export's first channel peaks.
peak="$(sox "$work/export.wav" -t dat - remix 1 2>/dev/null | awk '!/^;/ { v = $2 < 0 ? -$2 : $2;
  if (v > best) { best = v; at = n } n++ } END { print at }')"
[[ "$peak" == 48000 ]] || fail "the impulse came out at sample $peak, not 48000"
echo "ardour: latency 480, settings and state back after reloading, the export lines up"
