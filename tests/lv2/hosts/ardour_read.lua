-- Loads the session, draws a constant "Out:Gain" lane of -6 dB for the plug-in, sets the
-- lane to play and the plug-in to "Read", and saves the session.
--   VM_SESSION_DIR, VM_SESSION_NAME
local dir, name = os.getenv("VM_SESSION_DIR"), os.getenv("VM_SESSION_NAME")
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
assert(s, "the session did not load")
local p = s:route_by_name("voice"):nth_plugin(0)
assert(not p:isnil(), "the plug-in is gone")

-- Parameter 0 is "Out:Gain".
local lane = ARDOUR.LuaAPI.plugin_automation(p, 0)
assert(not lane:isnil(), "no Out:Gain lane")
lane:clear_list()
lane:add(Temporal.timepos_t(0), -6, false, true)
lane:add(Temporal.timepos_t(s:current_end_sample()), -6, false, true)
local control = p:to_automatable():automation_control(
  Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 0), false)
control:set_automation_state(ARDOUR.AutoState.Play)
assert(ARDOUR.LuaAPI.set_processor_param(p, 19, 2), "no Read mode") -- gain_automation_mode
ARDOUR.LuaAPI.usleep(100000)
s:save_state("", false, false, false, false, false)
close_session()
print("saved=1")
