-- Loads the session, draws a constant "Out:Gain" lane of -6 dB for the plug-in, sets the
-- lane to play and the plug-in to "Read", and saves the session.
dofile(os.getenv("VM_SCRIPTS") .. "/ardour_common.lua")
local s = load_session(session_dir, session_name)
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
save_and_close(s)
