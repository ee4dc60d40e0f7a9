# Shared by the real-host tests: a private scratch folder, the servers a test starts
# stopped by their process id on exit, and waiting for a condition with a deadline.
#
# A test sources this file and gets: SCRATCH, fail, need, wait_for, start_background,
# start_jackd, start_metro, start_xvfb and use_bundle.
set -euo pipefail

SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/velomark-hosts.XXXXXX")"
STARTED_PIDS=()

# The hosts and the plug-in keep their settings, caches and user presets (a user's default
# preset would change what the plug-in starts with) in the scratch folder.
export HOME="$SCRATCH/home" XDG_CONFIG_HOME="$SCRATCH/home/config"
export XDG_DATA_HOME="$SCRATCH/home/data" XDG_CACHE_HOME="$SCRATCH/home/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
unset VELOMARK_SCALE

stop_started() {
  local status=$? pid
  # Clients first, servers last: the reverse of the order they were started in.
  for ((i = ${#STARTED_PIDS[@]} - 1; i >= 0; --i)); do
    pid="${STARTED_PIDS[i]}"
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if ((status == 0)) || [[ -z "${VELOMARK_KEEP_SCRATCH:-}" ]]; then
    rm -rf "$SCRATCH"
  else
    echo "scratch kept in $SCRATCH" >&2
  fi
}
trap stop_started EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# need TOOL...: the tests run where scripts/install-deps.sh installed the hosts; elsewhere
# they say what is missing and are reported as skipped (exit code 77).
need() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)" >&2
      exit 77
    fi
  done
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds; fails after SECONDS.
wait_for() {
  local timeout="$1" what="$2"
  local deadline=$((SECONDS + timeout))
  shift 2
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out after $timeout s waiting for $what"
    sleep 0.1
  done
}

# start_background LOG COMMAND...: runs COMMAND in the background, its output in LOG, and
# remembers its process id (BG_PID) for the exit trap.
start_background() {
  local log="$1"
  shift
  "$@" >"$log" 2>&1 &
  BG_PID=$!
  STARTED_PIDS+=("$BG_PID")
}

# start_jackd RATE: a private dummy JACK server; its clients find it through the
# environment, and none of them may start a server of its own.
start_jackd() {
  export JACK_DEFAULT_SERVER="velomark-$$-$RANDOM"
  export JACK_NO_START_SERVER=1
  start_background "$SCRATCH/jackd.log" jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r "$1" -p 256
  wait_for 30 "the JACK server $JACK_DEFAULT_SERVER" jack_lsp_quiet
}
jack_lsp_quiet() { jack_client lsp >/dev/null 2>&1; }

# start_metro: jack_metro's clicks (10 a second) on the private JACK server; METRO is
# its output port.
start_metro() {
  start_background "$SCRATCH/metro.log" jack_metro -n metro -b 600 -A 0.5 -D 50 -f 440
  METRO=""
  wait_for 30 "jack_metro's port" metro_port
}
# The port is read in the same call that finds it: a second client right after the first
# can find the server still busy with the first one leaving, and fail to open.
metro_port() {
  METRO="$(jack_client lsp metro: 2>/dev/null | head -1)"
  [[ -n "$METRO" ]]
}

# jack_client TOOL ARGS...: one of JACK's command-line clients (jack_TOOL), given 10 s: a
# client that finds the server busy with a client on its way out can otherwise wait for ever.
jack_client() {
  local tool="jack_$1"
  shift
  timeout 10 "$tool" "$@"
}

# stop_client PID: ends a client whose input was closed; killed if it has not gone in 10 s.
stop_client() {
  local pid="$1"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# start_xvfb: a private X server on a display number it picks itself (free ones only).
start_xvfb() {
  local fifo="$SCRATCH/xvfb.display"
  mkfifo "$fifo"
  exec {xvfb_fd}<>"$fifo"
  start_background "$SCRATCH/xvfb.log" Xvfb -displayfd "$xvfb_fd" -screen 0 1600x1000x24 \
    -nolisten tcp -noreset
  local number=""
  read -r -t 30 -u "$xvfb_fd" number || fail "Xvfb did not start: $(cat "$SCRATCH/xvfb.log")"
  exec {xvfb_fd}>&-
  export DISPLAY=":$number"
}

# use_bundle BUNDLE: the lilv hosts (jalv, Ardour) see this bundle and nothing else.
use_bundle() {
  mkdir -p "$SCRATCH/lv2"
  ln -s "$(realpath "$1")" "$SCRATCH/lv2/velomark.lv2"
  export LV2_PATH="$SCRATCH/lv2"
}
