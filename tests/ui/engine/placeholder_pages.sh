#!/usr/bin/env bash
# The pages in the real WebKitGTK windows of talvane under Xvfb, driven
# through the page probe (TALVANE_PAGE_PROBE=1).
#
# Usage: placeholder_pages.sh <talvane binary>
set -euo pipefail
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../integration/page_session.sh"

TALVANE_PAGE_PROBE=1 "$talvane" &
app=$!
wait_until 60 logged "[page-probe] жду запросов" || fail "the page probe did not start"

if page_wait main 'document.querySelector(".nav-item.active") !== null' 60; then
  got=$(page_eval main 'window.__TALVANE__.invoke("cmd_get_config", {}).then((c) => c.hotkey)')
  [ "$got" = '"Alt+D"' ] && pass "settings page reaches the settings" || fail "settings page got hotkey $got"
else
  # Nothing further can pass; the log says why.
  fail "settings page never started"
  stop "$app"
  echo "--- log"; cat "$log"
  exit 1
fi
got=$(page_eval main 'window.__TALVANE__.invoke("cmd_get_config", {}).then((c) => ({ hotkey: c.hotkey, n: 1 + 1 }))')
[ "$got" = '{"hotkey":"Alt+D","n":2}' ] && pass "a promise is awaited" || fail "promise gave $got"
set +e
err=$(page_eval main 'Promise.reject(new Error("нарочно"))' 2>&1 >/dev/null)
rc=$?
set -e
[ "$rc" = 1 ] && [[ "$err" == *"нарочно"* ]] && pass "a rejection is an error" || fail "rejection: rc $rc, $err"

page_wait recording '!!window.__TALVANE__ && !!document.querySelector("[data-role=label]")' 30 \
  && pass "pill page has the bridge" || fail "pill page without the bridge"
no_visible_window "$app" && pass "no window shown at start" || fail "a window is shown at start"
page_show recording
wait_until 10 has_visible_window "$app" && pass "page_show shows the pill" || fail "pill not shown"
page_hide recording
wait_until 10 no_visible_window "$app" && pass "page_hide hides it" || fail "pill still shown"
page_show main
wait_until 10 has_visible_window "$app" && pass "page_show shows the settings window" || fail "settings not shown"
set +e
page_eval nowhere '1' 2>/dev/null
rc=$?
set -e
[ "$rc" = 1 ] && pass "an unknown window is an error" || fail "unknown window: rc $rc"
stop "$app"

# Without the switch nothing watches the requests.
"$talvane" &
app=$!
wait_until 60 test -s "$log" || true
sleep 2
set +e
TALVANE_IT_NO_DUMP=1 PAGE_PROBE_TIMEOUT=3 page_eval main '1' 2>/dev/null
rc=$?
set -e
[ "$rc" = 2 ] && pass "no page probe without the switch" || fail "page probe answered without the switch: rc $rc"
stop "$app"

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$log"
  exit 1
fi
