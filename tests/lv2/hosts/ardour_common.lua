-- Shared by the Ardour scripts, loaded with dofile(VM_SCRIPTS .. "/ardour_common.lua").
-- Every script talks to the "None (Dummy)" backend and finds its session in the environment.
AudioEngine:set_backend("None (Dummy)", "", "")
session_dir, session_name = os.getenv("VM_SESSION_DIR"), os.getenv("VM_SESSION_NAME")
assert(session_dir and session_name, "VM_SESSION_DIR and VM_SESSION_NAME name the session")

-- Prints latency=N once the plug-in reports its look-ahead (a block has run), or after 10 s.
function print_latency(insert)
  for _ = 1, 200 do
    if insert:signal_latency() > 0 then break end
    ARDOUR.LuaAPI.usleep(50000)
  end
  print("latency=" .. insert:signal_latency())
end

-- Saves and closes the session; the test checks for saved=1.
function save_and_close(s)
  s:save_state("", false, false, false, false, false)
  close_session()
  print("saved=1")
end
