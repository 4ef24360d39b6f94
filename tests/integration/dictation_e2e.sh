#!/usr/bin/env bash
# A dictation end to end with the real talvane (x_session.sh: private PID
# namespace, Xvfb, session bus, temporary HOME): the microphone is a private
# PulseAudio pipe source speaking espeak-ng Russian (pulse_source.sh), the
# speech model the scripted test model (it hears "привет мир это проверка"
# in any speech), and the focused application a GTK text entry. Alt+D,
# speech, Alt+D: the text must arrive in the entry. Once one-shot, once
# streaming, once cancelled with Escape, and once polished by a loopback
# OpenAI-compatible service (chat_service.py) with a realistic API key: the
# service must receive exactly that key and the recognised text, and the
# entry its answer. The dictation events are read from the log, where
# TALVANE_DICTATION_PROBE=1 copies them; at the end the log must hold only
# tagged lines.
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
# write_config STREAM [POLISH SETTINGS]: polishing is off unless settings are given.
write_config() {
  printf '{"whisper_model_path": "%s", "stream_asr": %s, %s, "auto_paste": true}\n' \
    "$model" "$1" "${2:-\"polish_enabled\": false}" > "$config_dir/config.json"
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
# pastes [TEXT]: the entry's lines holding TEXT (by default the recognised text).
pastes() { grep -cF "${1:-$expected}" "$work/entry.out" 2>/dev/null || true; }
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

# dictate NAME STREAM [TEXT [POLISH SETTINGS]]: a whole dictation; TEXT (by
# default the recognised text) must be pasted.
dictate() {
  local name=$1 text=${3:-$expected} before
  write_config "$2" "${4:-}"
  before=$(pastes "$text")
  start_recording "$name" || return 0
  sleep 4
  xdotool key alt+d
  if wait_until 60 stage_seen_since "$since" done; then pass "$name: done"; else fail "$name: no done event"; fi
  if wait_until 10 bash -c '[ "$(grep -cF "$1" "$0")" -gt "$2" ]' "$work/entry.out" "$text" "$before"; then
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

sleep 0.5
# Polished by the loopback service. The key is as long as real ones (keys of
# more than 15 bytes once reached the service as freed memory).
key="sk-proj-Tq7wXz2LmN9vB4kR8sD1fG6hJ3pY5cA0eU2iO7tW"
answer="Привет, мир! Это проверка."
python3 "$here/chat_service.py" "$work/service.port" "$work/service.log" "$answer" > "$work/service.out" 2>&1 &
service=$!
if wait_until 20 test -s "$work/service.port"; then
  polish_settings=$(printf '"polish_enabled": true, "polish_mode": "cloud", "base_url": "http://127.0.0.1:%s/v1", "model": "loopback-model", "api_key": "%s"' \
    "$(cat "$work/service.port")" "$key")
  dictate polished false "$answer" "$polish_settings"
  [ "$(stages_since "$since")" = "started recognizing polishing done" ] \
    && pass "polished: started → recognizing → polishing → done" || fail "polished stages: $(stages_since "$since")"
  # One request, with exactly the key and the recognised text.
  if python3 - "$work/service.log" "$key" "$expected" <<'EOF'
import json, sys
log, key, text = sys.argv[1:4]
try:
    requests = [json.loads(line) for line in open(log, encoding="utf-8")]
except OSError:
    requests = []
problems = []
if [(r["method"], r["path"]) for r in requests] != [("POST", "/v1/chat/completions")]:
    problems.append("requests: %s" % [(r["method"], r["path"]) for r in requests])
for r in requests:
    if r["authorization"] != ["Bearer " + key]:
        problems.append("Authorization: %r" % r["authorization"])
    messages = r["body"].get("messages", []) if isinstance(r["body"], dict) else []
    user = [m.get("content") for m in messages if m.get("role") == "user"]
    if user != ["<transcript>\n%s\n</transcript>" % text]:
        problems.append("user message: %r" % user)
for p in problems:
    print("service:", p)
sys.exit(1 if problems else 0)
EOF
  then
    pass "polished: the service received the key and the recognised text"
  else
    fail "polished: the service's request was wrong"
  fi
  ! logged "$key" && pass "polished: the key is not in the log" || fail "polished: the key was logged"
else
  fail "polished: the loopback service did not start"; cat "$work/service.out"
fi
stop "$service"

stop "$app"
# Every line of the log is tagged: the program's own and whisper.cpp's. The
# sound system's libraries (ALSA, JACK where no JACK server runs) write
# nothing of their own, though every recording had them probe the devices.
# GLib's own warning records of the desktop toolkit ("(talvane:PID): Gdk-…")
# are not the sound system's and are left to their own checks.
untagged=$(grep -avE '^\[[a-z0-9-]+\] ' "$log" | grep -avE '^\(talvane:[0-9]+\): [A-Za-z-]+-(WARNING|CRITICAL|Message) \*\*' || true)
[ -z "$untagged" ] && pass "log: only tagged lines" || fail "log: untagged lines: $(head -n 5 <<<"$untagged")"
if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$log"
  exit 1
fi
