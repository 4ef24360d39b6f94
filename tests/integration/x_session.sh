# Sourced by the tests that run the real talvane on a virtual display.
#
# x_session_enter SCRIPT ARGS...: re-runs SCRIPT inside a private PID
# namespace (the single-instance rule then sees only the test's processes,
# and every process started there ends with the namespace), on an Xvfb
# display of its own with xcompmgr, under a private session bus. Returns
# only in that innermost stage, with $work set to a temporary directory
# that is removed at the end. Exits 77 when there is no namespace or
# display to run in.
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
    # A free display number, told by the server itself.
    exec 3> "$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 77; }
    export DISPLAY=":$(head -n1 "$work/display")"
    xcompmgr > /dev/null 2>&1 &
    TALVANE_IT_STAGE=session TALVANE_IT_WORK=$work dbus-run-session -- bash "$script" "$@"
    exit $?
  fi
  work=$TALVANE_IT_WORK
  export HOME="$work/home"
  mkdir -p "$HOME"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  unset TALVANE_UI_SHOT TALVANE_PILL_SHOT TALVANE_SHELL_PROBE TALVANE_PAGE_PROBE TALVANE_UPDATE_E2E TALVANE_MODELS_E2E \
    TALVANE_DICTATION_PROBE
  log="$HOME/Library/Logs/Talvane.log"
  failures=0
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# wait_until SECONDS COMMAND...: polls every 0.1 s.
wait_until() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
visible_windows() { xdotool search --onlyvisible --pid "$1" 2>/dev/null || true; }
no_visible_window() { [ -z "$(visible_windows "$1")" ]; }
has_visible_window() { [ -n "$(visible_windows "$1")" ]; }
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
