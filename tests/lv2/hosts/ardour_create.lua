-- A session with a stereo track "voice" carrying Velomark Stereo, its side chain fed by
-- the mono track "key", settings changed on the plug-in's ports, and takes of about 3 s
-- recorded on both tracks (the test then replaces their audio). Prints key=value lines.
dofile(os.getenv("VM_SCRIPTS") .. "/ardour_common.lua")
local s = create_session(session_dir, session_name, 48000)
assert(s, "no session")

local function track(channels, label)
  return s:new_audio_track(channels, 2, nil, 1, label, ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, true):front()
end
local voice, key = track(2, "voice"), track(1, "key")
local p = ARDOUR.LuaAPI.new_plugin(s, "http://kelvarsoft.com/plugins/velomark#stereo",
  ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "the plug-in did not load")
assert(voice:add_processor_by_index(p, 0, nil, true), "the track refused the plug-in")
local pi = p:to_insert()
assert(voice:add_sidechain(p), "no side chain")
assert(pi:sidechain_input():audio(0):connect(key:output():audio(0):name()) == 0,
  "the side chain did not connect")
-- "key" only feeds the side chain: the export holds the ridden "voice" alone.
local master = s:master_out():input()
for i = 0, key:output():n_ports():n_audio() - 1 do
  for j = 0, master:n_ports():n_audio() - 1 do
    key:output():audio(i):disconnect(master:audio(j):name())
  end
end

-- Port index = parameter index. Link Min/Max stays on: the limits are set a block apart,
-- and the plug-in must keep both as the host set them (the host would not learn of a
-- linked value). "Fix": the side chain's level drives the ride.
local settings = {
  {6, -24},  -- target_level
  {3, 30},   -- attack
  {4, 500},  -- release
  {5, 0},    -- auto_release
  {11, -3},  -- min_gain
  {12, 9},   -- max_gain
  {9, -40},  -- noise_level
  {14, 1},   -- pre_delay: 10 ms look-ahead
  {20, 2},   -- side_chain_mode: Fix
}
for _, kv in ipairs(settings) do
  assert(ARDOUR.LuaAPI.set_processor_param(p, kv[1], kv[2]), "port " .. kv[1] .. " refused")
  ARDOUR.LuaAPI.usleep(50000)
end
print_latency(pi)

for _, t in ipairs({voice, key}) do
  t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
end
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(3000000)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 200 do
  if not s:transport_rolling() then break end
  ARDOUR.LuaAPI.usleep(50000)
end
for _, t in ipairs({voice, key}) do
  t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
end
save_and_close(s)
