#!/usr/bin/env bash
# The chosen skin in both real windows: the real talvane on a virtual
# display (see x_session.sh) with TALVANE_SHELL_PROBE=1, whose page script
# reads back, in each window, the skin the page-load hook put there and the
# colour it gives --bg, and then chooses another skin through the command.
# A restart shows the new choice in both windows.
#
# Usage: skins_e2e.sh <talvane binary>
set -euo pipefail
talvane=$1
script=$(readlink -f "${BASH_SOURCE[0]}")

source "$(dirname "$script")/x_session.sh"
x_session_enter "$script" "$@"

config="$HOME/Library/Application Support/Talvane/config.json"
mkdir -p "$(dirname "$config")"
printf '{"skin": "ocean"}\n' > "$config"
touch "$HOME/probe-hotkeys"

run_probe() {
  TALVANE_SHELL_PROBE=1 "$talvane" &
  local app=$!
  # Both pages report before the probe changes the skin and exits.
  wait_until 90 logged "[probe] скин /recording.html: $1" || true
  wait_until 30 logged "[probe] скин /index.html: $1" || true
  touch "$HOME/probe-release"
  wait_until 30 bash -c "! kill -0 $app 2>/dev/null" || stop "$app"
  wait "$app" 2>/dev/null || true
  rm -f "$HOME/probe-release"
}

run_probe "ocean #EAF4F6, стилей 1"
logged "[probe] скин /index.html: ocean #EAF4F6, стилей 1" && pass "settings window has ocean" \
  || fail "settings window without ocean"
logged "[probe] скин /recording.html: ocean #EAF4F6, стилей 1" && pass "pill window has ocean" \
  || fail "pill window without ocean"
logged '[probe] выбор скина: ответ "sunset"' && pass "cmd_set_skin answers" || fail "cmd_set_skin failed"
grep -q '"skin": "sunset"' "$config" && pass "choice stored" || fail "choice not stored: $(cat "$config")"

cp "$log" "$HOME/first-run.log"; cp "$log" "$HOME/first-run.log"
: > "$log"
run_probe "sunset #FDF3EE, стилей 1"
logged "[probe] скин /index.html: sunset #FDF3EE, стилей 1" && pass "settings window has sunset after a restart" \
  || fail "settings window without sunset"
logged "[probe] скин /recording.html: sunset #FDF3EE, стилей 1" && pass "pill window has sunset after a restart" \
  || fail "pill window without sunset"

if [ "$failures" -ne 0 ]; then
  echo "--- first run"; cat "$HOME/first-run.log" 2>/dev/null || true
  echo "--- log"; cat "$log"
  exit 1
fi
