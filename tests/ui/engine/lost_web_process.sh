#!/usr/bin/env bash
# Both pages run again, with the windows hidden, after their web process
# ended: WebKit itself would load them again only once they are shown.
#
# Usage: lost_web_process.sh <talvane binary>
set -euo pipefail
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../integration/page_session.sh"

web_processes() { ps -eo pid=,args= | awk '$2 ~ /WebKitWebProcess$/ { print $1 }'; }
pages_run() {
  page_wait main 'document.querySelector(".nav-item.active") !== null && !window.__mark' "$1" &&
    page_wait recording '!!document.querySelector("[data-role=label]") && !window.__mark' "$1"
}

TALVANE_PAGE_PROBE=1 "$talvane" &
app=$!
pages_run 60 || { fail "the pages never ran"; stop "$app"; echo "--- log"; cat "$log"; exit 1; }
page_eval main 'window.__mark = 1' > /dev/null
page_eval recording 'window.__mark = 1' > /dev/null

kill -KILL $(web_processes)
if pages_run 60; then pass "both pages run again after their process was killed"
else fail "the pages did not come back"; fi
logged "[pages] страница окна «main» потеряла свой процесс (сбой) — загружаю заново" \
  && pass "the new load is logged" || fail "no line about the new load"
no_visible_window "$app" && pass "the windows stay hidden" || fail "a window was shown"
stop "$app"

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$log"
  exit 1
fi
