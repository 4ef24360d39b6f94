#!/usr/bin/env bash
# The pill in the real talvane (x_session.sh: private PID namespace, Xvfb,
# session bus, temporary HOME), read through the real script bridge with the
# page probe: a dictation (a private PulseAudio pipe source speaking, the
# scripted Whisper model, a GTK text entry as the focused application) shows
# the pill listening with its time and waveform, an xdotool drag moves the
# pill and, once it has settled, config.json holds the new pill_pos; the
# pill hides after the paste and the next dictation shows it where it was
# left.
#
# Usage: pill_e2e.sh <talvane binary> <text_entry binary> <scripted model>
set -euo pipefail
talvane=$1
entry=$2
model=$3
script=$(readlink -f "${BASH_SOURCE[0]}")
here=$(dirname "$script")

source "$here/x_session.sh"
x_session_enter "$script" "$@"
source "$here/page_probe.sh"
source "$here/speaking_microphone.sh"

config="$HOME/Library/Application Support/Talvane/config.json"
mkdir -p "$(dirname "$config")"
printf '{"whisper_model_path": "%s", "stream_asr": false, "polish_enabled": false, "auto_paste": true}\n' \
  "$model" > "$config"
# pill_pos of config.json as "x,y" (empty when none).
stored_pos() { tr -d ' \n' < "$config" | sed -n 's/.*"pill_pos":{"x":\(-\{0,1\}[0-9]*\),"y":\(-\{0,1\}[0-9]*\)}.*/\1,\2/p'; }
stored_is() { [ "$(stored_pos)" = "$1" ]; }

expected="привет мир это проверка"
"$entry" > "$work/entry.out" &
entry_window=$(timeout 20 xdotool search --sync --onlyvisible --name talvane-text-entry | head -n1)
[ -n "$entry_window" ] || { echo "the text entry did not appear"; exit 1; }
xdotool windowfocus --sync "$entry_window"

TALVANE_PAGE_PROBE=1 TALVANE_DICTATION_PROBE=1 "$talvane" &
app=$!
wait_until 60 logged "[asr] модель:" || { fail "the speech model was not loaded at start"; cat "$log"; exit 1; }
page_wait recording 'document.readyState === "complete"' 30 || fail "the pill page did not load"
label='document.querySelector("[data-role=label]").textContent'
pill_window() { visible_windows "$app" | head -n1; }
position() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^[XY]=//p' | paste -sd, -; }

# 1. A dictation: the pill listens, with the elapsed time and the levels.
xdotool key alt+d
wait_until 10 has_visible_window "$app" && pass "the pill is shown" || fail "the pill is not shown"
if page_wait recording "/^Слушаю… 0:0\\d\$/.test($label)" 10; then pass "the pill says $(page_eval recording "$label")"
else fail "the pill says $(page_eval recording "$label")"; fi
[ "$(page_eval recording 'document.getElementById("pd-root").dataset.state')" = '"listening"' ] \
  && pass "state listening" || fail "state $(page_eval recording 'document.getElementById("pd-root").dataset.state')"
page_wait recording 'hist.some((v) => v > 0.05)' 10 && pass "the microphone's levels reach the waveform" \
  || fail "no level reached the waveform"

# 2. A drag on the pill's body moves the window; the settled place is stored.
window=$(pill_window)
before=$(position "$window")
x=${before%,*}
y=${before#*,}
# One xdotool run: a pause between separate runs on a loaded machine would
# look like a pill that has settled half-way.
drag=(mousemove $((x + 100)) $((y + 40)) sleep 0.2 mousedown 1 sleep 0.3)
for i in $(seq 1 20); do drag+=(mousemove $((x + 100 - i * 15)) $((y + 40 - i * 20)) sleep 0.02); done
xdotool "${drag[@]}" sleep 0.1 mouseup 1
moved="$((x - 300)),$((y - 400))"
wait_until 5 bash -c '[ "$(xdotool getwindowgeometry --shell "$0" | sed -n "s/^[XY]=//p" | paste -sd, -)" = "$1" ]' \
  "$window" "$moved" && pass "the drag moved the pill from $before to $moved" \
  || fail "the pill stands at $(position "$window") after a drag from $before"
wait_until 5 stored_is "$moved" && pass "config.json holds pill_pos $moved while recording" \
  || fail "config.json holds pill_pos $(stored_pos)"
[[ "$(page_eval recording "$label")" == '"Слушаю… '* ]] && pass "still listening after the drag" \
  || fail "after the drag the pill says $(page_eval recording "$label")"

# 3. The second press: recognised, pasted, the pill hidden.
xdotool key alt+d
if wait_until 60 bash -c '[ "$(grep -cF "$1" "$0")" -gt 0 ]' "$work/entry.out" "$expected"; then
  pass "the text was pasted into the entry"
else
  fail "nothing pasted; entry: $(tail -n1 "$work/entry.out")"
fi
wait_until 5 no_visible_window "$app" && pass "the pill is hidden after the paste" || fail "the pill is still shown"

# 4. The next dictation shows the pill where it was left.
sleep 0.5
xdotool key alt+d
if wait_until 10 has_visible_window "$app"; then
  wait_until 5 bash -c '[ "$(xdotool getwindowgeometry --shell "$0" | sed -n "s/^[XY]=//p" | paste -sd, -)" = "$1" ]' \
    "$(pill_window)" "$moved" && pass "the next show places the pill at $moved" \
    || fail "the next show places the pill at $(position "$(pill_window)")"
else
  fail "the pill is not shown for the next dictation"
fi
xdotool key Escape
wait_until 5 no_visible_window "$app" && pass "Escape cancels and hides the pill" || fail "the pill stays after Escape"

stop "$app"
if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$log"
  exit 1
fi
