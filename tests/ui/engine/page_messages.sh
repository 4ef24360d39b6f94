#!/usr/bin/env bash
# One call from a page costs the program little, whatever it holds. In the
# real talvane under Xvfb, the pill page makes refused calls: one whose
# argument object holds 2 million keys (about 40 MB of text), one with a
# 64 MiB argument and one with a 64 MiB name (all three longer than a
# message may be), and calls within that length that break the back end's
# other bounds (over 1 MiB once written as UTF-8, more than 4,096 members, a
# name of 1,000 bytes). Each is refused with its short error; the settings
# page answers a command meanwhile and after each; the program's peak
# memory grows by less than one such argument's size (before these bounds,
# the 64 MiB argument alone added 380 MB, and the 2 million keys held the
# main thread for minutes). The answer times (the settings page's, which
# shares its web process with the pill and so waits while the pill's own
# script builds a call, and the main thread's) and the peaks are printed,
# not judged: they depend on the machine.
#
# Usage: page_messages.sh <talvane binary>
set -euo pipefail
# The web process, held to a small memory budget, takes a minute or more to
# build and write out the largest calls on a busy machine.
export TALVANE_IT_LIMIT=${TALVANE_IT_LIMIT:-460}
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../integration/page_session.sh"

TALVANE_PAGE_PROBE=1 "$talvane" &
app=$!
finish() {
  stop "$app"
  if [ "$failures" -ne 0 ]; then echo "--- log"; cat "$log"; exit 1; fi
  exit 0
}
wait_until 60 logged "[page-probe] жду запросов" || { fail "the page probe did not start"; finish; }
page_wait main 'document.getElementById("status").textContent !== "…"' 60 ||
  { fail "the settings page never started"; finish; }
page_wait recording '!!document.querySelector("[data-role=label]")' 60 || { fail "the pill page never started"; finish; }
page_show main
page_show recording

# The largest message the pages send, a settings save, stays far within
# the bounds (a sixteenth of the size and members, a quarter of the depth).
save=$(page_eval main '(() => {
  const message = { kind: "invoke", name: "cmd_save_config", args: { cfg: buildCfg(formValues()), apiKey: null } };
  let depth = 0, members = 0;
  const walk = (value, level) => {
    if (value === null || typeof value !== "object") return;
    depth = Math.max(depth, level);
    for (const inner of Object.values(value)) { members++; walk(inner, level + 1); }
  };
  walk(message, 1);
  return [new TextEncoder().encode(JSON.stringify(message)).length, depth, members];
})()') || save='[0,0,0]'
echo "a settings save: [bytes, depth, members] = $save"
python3 -c 'import json, sys; b, d, m = json.loads(sys.argv[1]); sys.exit(not (0 < b <= 65536 and d <= 8 and m <= 256))' "$save" &&
  pass "a settings save is far within the bounds" || fail "a settings save is near the bounds: $save"

peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$app/status"; }
before=$(peak_kb)

# The settings page asks for the status over and over while the pill calls:
# every answer's time in milliseconds.
page_eval main '(() => {
  window.__answers = []; window.__asking = true;
  (async () => {
    while (window.__asking) {
      const start = performance.now();
      await window.__TALVANE__.invoke("cmd_status", {});
      window.__answers.push(Math.round(performance.now() - start));
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  })();
  return true;
})()' > /dev/null || fail "the settings page could not start asking"

oversized='сообщение страницы длиннее 1048576 байт'
# CALL builds the argument and the name in the pill and makes the call; the
# refusal must be EXPECTED. Meanwhile the main thread is asked again and
# again to show the settings window (the page probe's request, served on
# the main thread alone): how many answers and the slowest are printed.
refused() {  # WHAT EXPECTED CALL
  local what=$1 expected=$2 call=$3 out="$work/call.out"
  PAGE_PROBE_TIMEOUT=300 page_eval recording "(async () => {
    const bridge = window.__TALVANE__;
    const start = performance.now();
    const outcome = await ($call).then(() => 'answered', (e) => String(e));
    return [outcome, Math.round(performance.now() - start)];
  })()" > "$out" 2>&1 &
  local caller=$! shown=0 slowest=0 start ms
  while kill -0 "$caller" 2>/dev/null; do
    start=${EPOCHREALTIME//[.,]/}
    page_show main || break
    ms=$(( (${EPOCHREALTIME//[.,]/} - start) / 1000 ))
    shown=$((shown + 1))
    [ "$ms" -le "$slowest" ] || slowest=$ms
  done
  wait "$caller" || { fail "$what: no answer: $(cat "$out")"; return; }
  echo "$what: the main thread answered $shown requests meanwhile, the slowest in $slowest ms"
  local outcome
  outcome=$(python3 -c 'import json, sys; r = json.load(sys.stdin); print(f"{r[1]}\t{r[0]}")' < "$out")
  if [ "${outcome#*$'\t'}" = "$expected" ]; then pass "$what: refused in ${outcome%%$'\t'*} ms: $expected"
  else fail "$what: ${outcome:0:300}"; fi
  local got
  got=$(page_eval main 'window.__TALVANE__.invoke("cmd_status", {}).then((s) => typeof s)') || true
  [ "$got" = '"string"' ] && pass "$what: the settings page answers after it" || fail "$what: the settings page: $got"
}

# For comparison: the same request with no call on its way.
quiet_slowest=0
for _ in $(seq 10); do
  start=${EPOCHREALTIME//[.,]/}
  page_show main
  ms=$(( (${EPOCHREALTIME//[.,]/} - start) / 1000 ))
  [ "$ms" -le "$quiet_slowest" ] || quiet_slowest=$ms
done
echo "with no call on its way the main thread answered 10 requests, the slowest in $quiet_slowest ms"

# The back end's own bounds first, then the calls the courier answers.
refused "1.2 MB once written as UTF-8" "$oversized" 'bridge.invoke("cmd_save_config", { cfg: "ж".repeat(600000) })'
refused "5,000 members" 'сообщение страницы не читается: JSON holds more than 4096 members' \
  'bridge.invoke("cmd_recording_state", { a: new Array(5000).fill(0) })'
refused "a refused name before 4,000 keys" 'команда cmd_save_config не разрешена окну «recording»' \
  '(() => { const a = {}; for (let i = 0; i < 4000; i++) a["key" + i] = i; return bridge.invoke("cmd_save_config", a); })()'
refused "a name of 1,000 bytes" "вызов $(printf 'c%.0s' $(seq 48))… отклонён: имя длиннее 64 байт" \
  'bridge.invoke("c".repeat(1000), {})'
refused "2 million keys" "$oversized" \
  '(() => { const a = {}; for (let i = 0; i < 2e6; i++) a["key" + i] = i; return bridge.invoke("cmd_save_config", a); })()'
refused "a 64 MiB argument" "$oversized" 'bridge.invoke("cmd_save_config", { cfg: "x".repeat(64 << 20) })'
refused "a 64 MiB name" "$oversized" 'bridge.invoke("c".repeat(64 << 20), {})'

answers=$(page_eval main '(() => { window.__asking = false; return window.__answers; })()') || answers='[]'
echo "the settings page's answers meanwhile (ms): $(python3 -c '
import json, sys
a = sorted(json.loads(sys.argv[1]))
print(f"{len(a)} answers, median {a[len(a) // 2]}, slowest {a[-1]}" if a else "none")' "$answers")"
[ "$answers" != '[]' ] && pass "the settings page was answered meanwhile" || fail "the settings page got no answer meanwhile"

after=$(peak_kb)
echo "talvane's peak memory (VmHWM): $((before / 1024)) MiB before the calls, $((after / 1024)) MiB after"
# Far less than one of the arguments (64 MiB), which the program never receives.
[ $(( after - before )) -lt $(( 64 * 1024 )) ] && pass "the peak grew by $(( (after - before) / 1024 )) MiB" ||
  fail "the peak grew by $(( (after - before) / 1024 )) MiB"
finish
