# Sourced by the tests that run the real talvane on a virtual display.
#
# x_session_enter SCRIPT ARGS...: re-runs SCRIPT inside a private PID
# namespace (the single-instance rule then sees only the test's processes,
# and every process started there ends with the namespace), on an Xvfb
# display of its own with xcompmgr, under a private session bus. Returns
# only in that innermost stage, with $work set to a temporary directory
# that is removed at the end. Exits 77 when there is no namespace or
# display to run in.
#
# Every line the test prints carries the seconds since the session began;
# talvane.stamped.log in $work is the application's log stamped the same
# way as its lines arrive. A wait that runs out, a start that never ends
# and a failed test keep their evidence first (session_dump.sh); so does a
# test still running after $TALVANE_IT_LIMIT seconds (default 220, under
# ctest's limit).
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/session_dump.sh"

x_session_enter() {
  local script=$1
  shift
  if [ "${TALVANE_IT_STAGE:-}" = "" ]; then
    if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
      echo "skipped: no private PID namespace here"; exit 77
    fi
    TALVANE_IT_STAGE=namespace exec unshare --pid --fork --mount-proc --kill-child bash "$script" "$@"
  fi
  if [ "$TALVANE_IT_STAGE" = namespace ]; then
    # A /dev/shm of the session's own: JACK keeps a database there that
    # every initialisation of PortAudio opens, and a program killed while
    # holding its lock would hang every later one on the machine.
    mount -t tmpfs -o mode=1777 tmpfs /dev/shm 2>/dev/null || true
    work=$(mktemp -d /tmp/talvane-it-XXXXXX)
    trap 'rm -rf "$work"' EXIT
    export TALVANE_IT_WORK=$work TALVANE_IT_T0=${EPOCHREALTIME//[.,]/} TALVANE_IT_NAME
    TALVANE_IT_NAME=$(basename "$script" .sh)
    echo "session of $TALVANE_IT_NAME: $(date -u '+%F %T') UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
    # A free display number, told by the server itself.
    exec 3> "$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 77; }
    export DISPLAY=":$(head -n1 "$work/display")"
    xcompmgr > /dev/null 2>&1 &
    (
      sleep "${TALVANE_IT_LIMIT:-220}"
      echo "watchdog: the test still runs after ${TALVANE_IT_LIMIT:-220} s"
      session_dump "the test still runs after ${TALVANE_IT_LIMIT:-220} s"
    ) 2>&1 | stamp_lines &
    mkfifo "$work/out"
    stamp_lines "$work/test.out" < "$work/out" &
    local stamper=$! rc
    TALVANE_IT_STAGE=session dbus-run-session -- bash "$script" "$@" > "$work/out" 2>&1 && rc=0 || rc=$?
    # A process left behind may still hold the pipe open.
    for _ in $(seq 20); do kill -0 "$stamper" 2>/dev/null || break; sleep 0.1; done
    kill "$stamper" 2>/dev/null || true
    if [ "$rc" != 0 ] && [ "$rc" != 77 ] && [ ! -e "$work/dump-count" ]; then
      session_dump "the test failed with status $rc" | stamp_lines
    fi
    exit "$rc"
  fi
  work=$TALVANE_IT_WORK
  export HOME="$work/home"
  mkdir -p "$HOME"
  # The application's log as its lines arrive, stamped like the test's own.
  { tail -F -n +1 "$HOME/Library/Logs/Talvane.log" | stamp_lines "$work/talvane.stamped.log"; } > /dev/null 2>&1 &
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  unset TALVANE_UI_SHOT TALVANE_PILL_SHOT TALVANE_SHELL_PROBE TALVANE_PAGE_PROBE TALVANE_UPDATE_E2E TALVANE_MODELS_E2E \
    TALVANE_DICTATION_PROBE
  log="$HOME/Library/Logs/Talvane.log"
  failures=0
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# wait_until SECONDS COMMAND...: polls every 0.1 s for at most SECONDS of
# wall time; keeps a dump when the time runs out.
wait_until() {
  local seconds=$1 deadline=$(( ${EPOCHREALTIME//[.,]/} + $1 * 1000000 )); shift
  while :; do
    "$@" && return 0
    [ "${EPOCHREALTIME//[.,]/}" -lt "$deadline" ] || break
    sleep 0.1
  done
  session_dump "wait_until $seconds s ran out: $*"
  return 1
}
# run_watched SECONDS COMMAND...: runs COMMAND, which should end by itself
# within SECONDS; past that it is dumped, then killed. Returns its status.
run_watched() {
  local seconds=$1 pid; shift
  "$@" &
  pid=$!
  if ! TALVANE_IT_NO_DUMP=1 wait_until "$seconds" bash -c "! kill -0 $pid 2>/dev/null"; then
    echo "watchdog: $* did not end within $seconds s"
    session_dump "$* did not end within $seconds s"
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid"
}
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
visible_windows() { xdotool search --onlyvisible --pid "$1" 2>/dev/null || true; }
no_visible_window() { [ -z "$(visible_windows "$1")" ]; }
has_visible_window() { [ -n "$(visible_windows "$1")" ]; }
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
