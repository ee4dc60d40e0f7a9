-- Loads the session again and prints what came back: the plug-in's port values, its
-- latency and its side-chain connection; then saves it again (a new state folder).
--   VM_SESSION_DIR, VM_SESSION_NAME
local dir, name = os.getenv("VM_SESSION_DIR"), os.getenv("VM_SESSION_NAME")
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
assert(s, "the session did not load")
local voice, key = s:route_by_name("voice"):to_track(), s:route_by_name("key")
local p = voice:nth_plugin(0)
assert(not p:isnil(), "the plug-in is gone")
local pi = p:to_insert()
print("plugin=" .. p:name())
for i = 0, 21 do
  local value, ok = ARDOUR.LuaAPI.get_processor_param(p, i)
  print("port" .. i .. "=" .. value)
end
for _ = 1, 200 do
  if pi:signal_latency() > 0 then break end
  ARDOUR.LuaAPI.usleep(50000)
end
print("latency=" .. pi:signal_latency())
local sc = pi:sidechain_input()
print("sidechain=" .. ((not sc:isnil() and sc:audio(0):connected_to(key:output():audio(0):name()))
  and 1 or 0))
s:save_state("", false, false, false, false, false)
close_session()
print("saved=1")
