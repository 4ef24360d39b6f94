#!/usr/bin/env bash
# The real talvane on a virtual display (Xvfb + xcompmgr, a private session
# bus, a temporary HOME), checked from outside with xdotool and xprop.
#
# Runs inside a private PID namespace: the single-instance rule then sees
# only this test's processes (not other programs whose names contain
# "talvane", such as the unit-test binary), and every process started here
# ends with the namespace when the script ends.
#
# Usage: shell_integration.sh <talvane binary> <x11_close_window binary> <x11_hold_key binary>
set -euo pipefail
talvane=$1
close_window=$2
hold_key=$3
script=$(readlink -f "${BASH_SOURCE[0]}")

source "$(dirname "$script")/x_session.sh"
x_session_enter "$script" "$@"

# 1. Start, page calls, events, a second copy, the exit request.
TALVANE_SHELL_PROBE=1 "$talvane" &
first=$!
if wait_until 60 logged "[probe] готово"; then pass "probe finished"; else fail "probe did not finish"; cat "$log"; fi
if no_visible_window "$first"; then pass "no window mapped at start"; else fail "a window is mapped at start"; fi
logged '[probe] известная команда: ответ "object"' && pass "known command resolves" || fail "known command did not resolve"
logged "[probe] неизвестная команда: отказ команда cmd_no_such_command не найдена" \
  && pass "unknown command rejects" || fail "unknown command did not reject"
logged "[probe] window.show: отказ" && pass "window operation refused to the page" || fail "window.show was not refused"
logged '[probe] событие: probe-event {"n":7}' && pass "event reaches the page" || fail "event did not reach the page"

set +e
run_watched 60 "$talvane"
second_rc=$?
set -e
[ "$second_rc" = 0 ] && pass "second copy exits 0" || fail "second copy exit code $second_rc"
logged "[single-instance] уже запущен, выходим" && pass "second copy logs" || fail "no single-instance line"
kill -0 "$first" 2>/dev/null && pass "first copy still runs" || fail "first copy ended"

# The main hotkey (Alt+D by default) reaches its handler, press and release.
presses() { grep -cF "[probe] хоткей: нажат" "$log" 2>/dev/null || true; }
xdotool key alt+d
if wait_until 10 logged "[probe] хоткей: отпущен"; then pass "hotkey release reaches the handler"
else fail "no hotkey release"; fi
[ "$(presses)" = 1 ] && pass "hotkey press reaches the handler" || fail "hotkey presses: $(presses)"

# The hotkey check: a combination another X client holds, a free one, the
# application's own, one that names no key.
coproc holder { "$hold_key" Control+Alt+H; }
read -r -t 10 held <&"${holder[0]}" || held=""
[ "$held" = held ] && pass "another client holds Control+Alt+H" || fail "holder did not grab: $held"
touch "$HOME/probe-hotkeys"
wait_until 30 logged "[probe] проверка клавиш готова" || fail "hotkey checks did not finish"
logged "[probe] проверка Control+Alt+H: отказ сочетание «Control+Alt+H» уже занято другой программой" \
  && pass "held combination fails the check" || fail "held combination not refused"
logged "[probe] проверка Control+Alt+J: ответ true" && pass "free combination passes" || fail "free combination refused"
logged "[probe] проверка Alt+D: ответ true" && pass "own hotkey passes" || fail "own hotkey refused"
logged "[probe] проверка Alt+Nope: отказ неизвестная клавиша «Nope»" \
  && pass "unparsable combination fails" || fail "unparsable combination not refused"
"$hold_key" --try Control+Alt+J && pass "checked combination is free again" || fail "Control+Alt+J still taken"
exec {holder[1]}>&-
wait "$holder_PID" 2>/dev/null || true
xdotool key alt+d
if wait_until 10 bash -c '[ "$(grep -cF "[probe] хоткей: нажат" "$0")" = 2 ]' "$log"; then
  pass "own hotkey still works after its check"
else
  fail "hotkey lost after its check: $(presses) presses"
fi

touch "$HOME/probe-release"
set +e
wait_until 30 bash -c "! kill -0 $first 2>/dev/null"
wait "$first"
first_rc=$?
set -e
[ "$first_rc" = 0 ] && pass "exit request ends with 0" || fail "exit code $first_rc after the exit request"
logged "[probe] хранилище: null" && pass "local storage empty at first" || fail "local storage not empty at first"

# Local storage survives a restart (the release file is still there: the
# probe exits by itself).
TALVANE_SHELL_PROBE=1 run_watched 60 "$talvane" || fail "second probe run failed"
logged "[probe] хранилище: сохранено" && pass "local storage survives a restart" || fail "local storage lost"

# 2. Closing the settings window hides it; the process lives on.
TALVANE_UI_SHOT="theme=light,tab=none" "$talvane" &
shot=$!
if wait_until 60 has_visible_window "$shot"; then
  pass "settings window shown"
  for window in $(visible_windows "$shot"); do "$close_window" "$window"; done
  if wait_until 10 no_visible_window "$shot"; then pass "close hides the window"; else fail "window still visible"; fi
  sleep 0.5
  kill -0 "$shot" 2>/dev/null && pass "process lives after close" || fail "process ended on close"
else
  fail "settings window not shown"
fi
stop "$shot"

# 3. The pill: above the others, out of the task bar, never focused.
TALVANE_PILL_SHOT=1 "$talvane" &
pill=$!
if wait_until 60 has_visible_window "$pill"; then
  window=$(visible_windows "$pill" | head -n1)
  props=$(xprop -id "$window")
  grep -q "_NET_WM_STATE_ABOVE" <<< "$props" && pass "pill keeps above" || fail "pill not above: $props"
  grep -q "_NET_WM_STATE_SKIP_TASKBAR" <<< "$props" && pass "pill skips the task bar" || fail "pill in task bar"
  grep -q "Client accepts input or input focus: False" <<< "$props" \
    && pass "pill takes no input focus" || fail "pill accepts focus: $props"
  logged "[pill-shot] окно «recording» показано (страница ready)" && pass "pill-shot log" || fail "no pill-shot line"
else
  fail "pill not shown"
fi
stop "$pill"

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$log"
  exit 1
fi
