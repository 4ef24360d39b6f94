#!/usr/bin/env bash
# A dictation end to end with the real talvane (x_session.sh: private PID
# namespace, Xvfb, session bus, temporary HOME): the microphone is a private
# PulseAudio pipe source speaking espeak-ng Russian (pulse_source.sh), the
# speech model the scripted test model (it hears "привет мир это проверка"
# in any speech), and the focused application a GTK text entry. Alt+D,
# speech, Alt+D: the text must arrive in the entry. Once one-shot, once
# streaming, once cancelled with Escape. The dictation events are read from
# the log, where TALVANE_DICTATION_PROBE=1 copies them.
#
# Usage: dictation_e2e.sh <talvane binary> <text_entry binary> <scripted model>
set -euo pipefail
talvane=$1
entry=$2
model=$3
script=$(readlink -f "${BASH_SOURCE[0]}")
here=$(dirname "$script")

source "$here/x_session.sh"
x_session_enter "$script" "$@"
source "$here/speaking_microphone.sh"

config_dir="$HOME/Library/Application Support/Talvane"
mkdir -p "$config_dir"
write_config() {
  printf '{"whisper_model_path": "%s", "stream_asr": %s, "polish_enabled": false, "auto_paste": true}\n' \
    "$model" "$1" > "$config_dir/config.json"
}
write_config false

expected="привет мир это проверка"
"$entry" > "$work/entry.out" &
entry_window=$(timeout 20 xdotool search --sync --onlyvisible --name talvane-text-entry | head -n1)
[ -n "$entry_window" ] || { echo "the text entry did not appear"; exit 1; }
xdotool windowfocus --sync "$entry_window"

TALVANE_DICTATION_PROBE=1 "$talvane" &
app=$!
wait_until 60 logged "[asr] модель:" || { fail "the speech model was not loaded at start"; cat "$log"; exit 1; }

events() { grep -F "[probe] dictation " "$log" 2>/dev/null || true; }
event_count() { events | wc -l; }
# The stages sent since event number $1, blank-separated.
stages_since() { events | tail -n +"$(( $1 + 1 ))" | sed -E 's/.*"stage":"([a-z]+)".*/\1/' | paste -sd' ' -; }
stage_seen_since() { stages_since "$1" | grep -qw "$2"; }
pastes() { grep -cF "$expected" "$work/entry.out" 2>/dev/null || true; }
keys_lines() { grep -cF "[keys] Enter-стоп и Esc-отмена зарегистрированы" "$log" 2>/dev/null || true; }

# start_recording: Alt+D, then waits for "started" and the temporary keys.
start_recording() {
  local keys_before
  keys_before=$(keys_lines)
  since=$(event_count)
  xdotool key alt+d
  wait_until 10 stage_seen_since "$since" started || { fail "$1: no started event"; return 1; }
  wait_until 10 bash -c '[ "$(grep -cF "[keys] Enter-стоп и Esc-отмена зарегистрированы" "$0")" -gt "$1" ]' \
    "$log" "$keys_before" || fail "$1: temporary keys not registered"
  wait_until 5 has_visible_window "$app" && pass "$1: pill shown" || fail "$1: pill not shown"
}

# dictate NAME STREAM: a whole dictation; the text must be pasted.
dictate() {
  local name=$1 before
  write_config "$2"
  before=$(pastes)
  start_recording "$name" || return 0
  sleep 4
  xdotool key alt+d
  if wait_until 60 stage_seen_since "$since" done; then pass "$name: done"; else fail "$name: no done event"; fi
  if wait_until 10 bash -c '[ "$(grep -cF "$1" "$0")" -gt "$2" ]' "$work/entry.out" "$expected" "$before"; then
    pass "$name: text pasted into the entry"
  else
    fail "$name: text not pasted; entry: $(tail -n1 "$work/entry.out")"
  fi
  wait_until 5 no_visible_window "$app" && pass "$name: pill hidden" || fail "$name: pill still shown"
  echo "$name stages: $(stages_since "$since")"
}

dictate one-shot false
[ "$(stages_since "$since")" = "started recognizing done" ] && pass "one-shot: started → recognizing → done" \
  || fail "one-shot stages: $(stages_since "$since")"

sleep 0.5
dictate streaming true
# Segments are recognised while the user speaks ("chunk"); "recognizing"
# only for a long tail or the fallback.
if [[ "$(stages_since "$since")" =~ ^started(\ chunk)*(\ recognizing)?(\ chunk)*\ done$ ]] \
  && stage_seen_since "$since" chunk; then
  pass "streaming: started → chunk… → done"
else
  fail "streaming stages: $(stages_since "$since")"
fi

sleep 0.5
write_config false
pastes_before=$(pastes)
releases() { grep -cF "[keys] временные клавиши сняты" "$log" 2>/dev/null || true; }
releases_before=$(releases)
if start_recording cancel; then
  sleep 2
  xdotool key Escape
  wait_until 10 logged "[dictation] отмена пользователем" && pass "cancel: logged" || fail "cancel: not logged"
  wait_until 5 no_visible_window "$app" && pass "cancel: pill hidden" || fail "cancel: pill still shown"
  sleep 1.5
  [ "$(stages_since "$since")" = started ] && pass "cancel: no event after started" \
    || fail "cancel stages: $(stages_since "$since")"
  [ "$(pastes)" = "$pastes_before" ] && pass "cancel: nothing pasted" || fail "cancel: text pasted"
  wait_until 5 bash -c '[ "$(grep -cF "[keys] временные клавиши сняты" "$0")" -gt "$1" ]' "$log" "$releases_before" \
    && pass "cancel: keys released" || fail "cancel: keys kept"
fi

stop "$app"
if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$log"
  exit 1
fi
