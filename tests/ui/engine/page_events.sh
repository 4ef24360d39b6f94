#!/usr/bin/env bash
# Events reach a page only from the back end. In the real talvane under
# Xvfb, with the language-model service on a loopback server that logs every
# request: each page sends each event the other page listens to, through
# every route a page script has (emit, invoke("event.emit"),
# invoke("event.emit_to")); every send is refused, no listener of the other
# page runs, the settings page shows what it showed (no benchmark, no
# update relaunch, no message of the pill's), and the service hears nothing.
# The back end's own events and the settings page's own benchmark still
# work: a skin chosen in the settings reaches the pill, and the benchmark's
# probe reaches the service, once.
#
# Usage: page_events.sh <talvane binary>
set -euo pipefail
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
source "$here/../../integration/page_session.sh"
source "$here/../../integration/request_log.sh"
ui="$here/../../../ui"

# The events each page acts on. Each list must hold every name its page's
# scripts listen to by a literal (the check below).
settings_events=(dictation run-bench model-notice-changed message-feed-changed models-progress models-phase
  models-download-finished models-download-failed models-download-cancelled update-progress update-download-finished)
pill_events=(dictation rec-level rec-hint file-transcribe skin-changed pill-design-changed model-notice-changed)
covers() {  # PATTERN FILES... -- NAMES...: every literal the pattern finds is among the names
  local pattern=$1; shift
  local files=()
  while [ "$1" != "--" ]; do files+=("$1"); shift; done
  shift
  local name
  for name in $(grep -ohE "$pattern\(\"[a-z-]+\"" "${files[@]}" | sed -E 's/.*\("//; s/"$//' | sort -u); do
    [[ " $* " == *" $name "* ]] || { echo "$name"; return 1; }
  done
}
missing=$(covers listenEvent "$ui"/app.js "$ui"/settings_*.js -- "${settings_events[@]}") ||
  fail "the settings page listens to $missing, which this test does not send"
missing=$(covers listenTo "$ui"/recording.js "$ui"/pill_designs.js -- "${pill_events[@]}") ||
  fail "the pill listens to $missing, which this test does not send"

# A stored key and the service's address, which the benchmark's probe uses;
# no model, so the settings page asks the service for no list at start.
config_dir="$HOME/Library/Application Support/Talvane"
mkdir -p "$config_dir"
printf '{"base_url": "%s/v1", "model": "", "api_key": "sk-pill-probe"}\n' "$origin" > "$config_dir/config.json"

TALVANE_PAGE_PROBE=1 "$talvane" &
app=$!
finish() { end_with_requests "$app"; }
wait_until 60 logged "[page-probe] жду запросов" || { fail "the page probe did not start"; finish; }
page_wait main 'typeof runBench === "function" && document.getElementById("status").textContent !== "…"' 60 ||
  { fail "the settings page never started"; finish; }
page_wait recording '!!document.querySelector("[data-role=label]")' 60 || { fail "the pill page never started"; finish; }
# Shown, as while the user works: a hidden view may be suspended.
page_show main
page_show recording

as_json() { printf '%s\n' "$@" | python3 -c 'import json, sys; print(json.dumps(sys.stdin.read().split()))'; }
# Every event that reaches WINDOW from now on, in order.
record() {  # WINDOW NAMES...
  local window=$1; shift
  page_eval "$window" "(async () => {
    window.__arrived = [];
    for (const name of $(as_json "$@"))
      await window.__TALVANE__.listen(name, (e) => window.__arrived.push(e.event));
    return true;
  })()" > /dev/null
}
record main "${settings_events[@]}" || fail "the settings page's listeners were not set"
record recording "${pill_events[@]}" || fail "the pill's listeners were not set"

# What those events would change in the settings page.
settings_view='(() => {
  const part = (id) => { const e = document.getElementById(id); return [id, e.className, e.textContent, !!e.disabled]; };
  return JSON.stringify(["status", "bench_card", "bench_out", "btn_bench", "upd_progress_wrap", "upd_progress_text",
    "model_notice", "message_feed", "models_progress_wrap", "models_progress_text"].map(part));
})()'
before=$(page_eval main "$settings_view") || true

# Sends each event through each route; the outcome of every send.
send_all() {  # FROM TARGET NAMES...
  local from=$1 target=$2; shift 2
  page_eval "$from" "(async () => {
    const bridge = window.__TALVANE__;
    const payloads = {
      'dictation': { stage: 'error', error: 'подделка' },
      'message-feed-changed': { pending: { id: 'fake', title: 'Подделка', body: 'текст чужого окна', cta: null } },
      'model-notice-changed': { pending: { id: 'fake', version: '9', title: 'Подделка' } },
      'update-progress': { downloaded: 1048576, total: 2097152 },
      'models-progress': { downloaded: 1, total: 2 },
      'skin-changed': { id: 'fake', css: 'html { background: red }' },
      'pill-design-changed': { id: 'fake' },
    };
    const routes = {
      'emit': (name, payload) => bridge.emit(name, payload),
      'event.emit': (name, payload) => bridge.invoke('event.emit', { event: name, payload }),
      'event.emit_to': (name, payload) => bridge.invoke('event.emit_to', { target: '$target', event: name, payload }),
    };
    const outcomes = [];
    for (const name of $(as_json "$@"))
      for (const [route, send] of Object.entries(routes))
        outcomes.push(await send(name, payloads[name] === undefined ? null : payloads[name])
          .then(() => route + ' ' + name + ': sent', (e) => route + ' ' + name + ': ' + String(e)));
    return outcomes;
  })()" | python3 -c 'import json, sys; print("\n".join(json.load(sys.stdin)))'
}
check_refused() {  # WINDOW OUTCOMES
  local window=$1 outcomes=$2 line bad=0
  while IFS= read -r line; do
    [[ "$line" == *": event.emit"*" не разрешено окну «$window»" ]] || { fail "$window: $line"; bad=1; }
  done <<< "$outcomes"
  if [ "$bad" = 0 ]; then pass "$window: all $(wc -l <<< "$outcomes") sends refused"; fi
}

outcomes=$(send_all recording main "${settings_events[@]}") || fail "the pill's sends did not finish"
check_refused recording "$outcomes"
outcomes=$(send_all main recording "${pill_events[@]}") || fail "the settings page's sends did not finish"
check_refused main "$outcomes"

# A page's scripts run in the order they were handed over, so what had
# reached either page before these reads is there by now.
got=$(page_eval main 'window.__arrived') || true
[ "$got" = '[]' ] && pass "no event reached the settings page" || fail "the settings page got $got"
got=$(page_eval recording 'window.__arrived') || true
[ "$got" = '[]' ] && pass "no event reached the pill" || fail "the pill got $got"
after=$(page_eval main "$settings_view") || true
[ "$after" = "$before" ] && pass "the settings page shows what it showed" ||
  fail "the settings page changed: $before → $after"
[ ! -s "$requests" ] && pass "the service heard nothing" || fail "the service was asked: $(cat "$requests")"

# The back end's own event reaches the pill.
page_eval main 'window.__TALVANE__.invoke("cmd_set_skin", { id: "ocean" }).then((r) => r.id)' > /dev/null ||
  fail "the settings page could not choose a skin"
page_wait recording 'window.__arrived.includes("skin-changed") && document.documentElement.dataset.skin === "ocean"' 20 &&
  pass "a skin chosen in the settings reaches the pill" || fail "the pill got $(page_eval recording 'window.__arrived')"

# The settings page's own benchmark asks the service, once.
got=$(page_eval main 'window.__TALVANE__.invoke("cmd_run_benchmark", {}).then((r) => r.api_ms !== null)') || true
[ "$got" = true ] && pass "the settings page's benchmark probes the service" || fail "benchmark: $got"
[ "$(cat "$requests")" = "GET /v1/models" ] && pass "the service was asked once, by that benchmark" ||
  fail "the service got: $(cat "$requests")"

finish
