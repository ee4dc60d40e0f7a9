-- Loads the session again and prints what came back: the plug-in's port values, its
-- latency and its side-chain connection; then saves it again (a new state folder).
dofile(os.getenv("VM_SCRIPTS") .. "/ardour_common.lua")
local s = load_session(session_dir, session_name)
assert(s, "the session did not load")
local voice, key = s:route_by_name("voice"):to_track(), s:route_by_name("key")
local p = voice:nth_plugin(0)
assert(not p:isnil(), "the plug-in is gone")
local pi = p:to_insert()
print("plugin=" .. p:name())
for i = 0, 21 do
  print("port" .. i .. "=" .. ARDOUR.LuaAPI.get_processor_param(p, i))
end
print_latency(pi)
local sc = pi:sidechain_input()
print("sidechain=" .. ((not sc:isnil() and sc:audio(0):connected_to(key:output():audio(0):name()))
  and 1 or 0))
save_and_close(s)
