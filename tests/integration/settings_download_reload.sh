#!/usr/bin/env bash
# The settings page loaded again in the middle of a real model download:
# talvane built for a test publisher (publisher_app) finds a newer model in
# the signed catalogue of a loopback publisher that streams the file slowly
# and then holds it; the download starts from the page's card, the web
# process is killed (the window loads the page again, as after a crash),
# and the new page shows the download with its percentage, not the card
# that offers it, once its status has answered and while progress events
# keep coming.
#
# Usage: settings_download_reload.sh <publisher_app> <notary>
# SETTINGS_DOWNLOAD_SHOTS=DIR also saves a picture of the window after the
# new load: download-reloaded.png.
set -euo pipefail
app_bin=$1
notary=$2
script=$(readlink -f "${BASH_SOURCE[0]}")
here=$(dirname "$script")

source "$here/x_session.sh"
x_session_enter "$script" "$@"
source "$here/page_probe.sh"

source "$here/publisher_feed.sh"

size=4000000
head -c "$size" /dev/urandom > "$feed/whisper-x-v3.bin"
sign_into models.json '{"models":[{"id":"whisper-x","version":3,"file":"whisper-x-v3.bin","size":'"$size"',
  "sha256":"'"$(sha256sum "$feed/whisper-x-v3.bin" | cut -c1-64)"'","notes":null,"released":"2026-12-01","minAppVersion":"1.0.0"}]}'

TALVANE_PAGE_PROBE=1 "$app_bin" "$public_hex" "$feed" &
app=$!
wait_until 60 logged "[page-probe] жду запросов" || fail "the page probe did not start"
page_show main
page_wait main 'typeof modelsRefresh === "function" && document.querySelector(".nav-item.active") !== null' 60 \
  || fail "the settings page's scripts did not run"
page_eval main 'showTab("update")' > /dev/null

page_wait main '!document.getElementById("models_new_card").classList.contains("hidden")' 60 \
  && pass "the card offers $(page_eval main 'document.getElementById("models_new_info").textContent')" \
  || { fail "no card for the newer model"; grep -F "[models]" "$log" | tail -5; }
page_eval main 'document.getElementById("btn_model_download").click(), null' > /dev/null
progress='/^Загрузка whisper-x v3… [0-9]+ МБ из 4 МБ \([0-9]+%\)$/.test(document.getElementById("models_progress_text").textContent)'
page_wait main "$progress && document.getElementById(\"models_progress_bar\").style.width !== \"0%\"" 60 \
  && pass "the download runs: $(page_eval main 'document.getElementById("models_progress_text").textContent')" \
  || fail "no progress: $(page_eval main 'document.getElementById("models_progress_text").textContent')"
page_eval main 'window.__mark = 1' > /dev/null

web_processes() { ps -eo pid=,args= | awk '$2 ~ /WebKitWebProcess$/ { print $1 }'; }
kill -KILL $(web_processes)
page_wait main 'typeof modelsRefresh === "function" && document.querySelector(".nav-item.active") !== null && !window.__mark' 60 \
  && pass "the page is loaded again" || fail "the page did not come back"
page_eval main 'showTab("update")' > /dev/null

# The status has answered (it fetched the catalogue); the block follows the download.
settled='document.getElementById("models_check_state").textContent.startsWith("каталог моделей проверен") &&
  !document.getElementById("models_progress_wrap").classList.contains("hidden") &&
  document.getElementById("models_new_card").classList.contains("hidden") && '"$progress"
page_wait main "$settled" 60 \
  && pass "after the new load the block shows $(page_eval main 'document.getElementById("models_progress_text").textContent')" \
  || fail "after the new load: $(page_eval main '[document.getElementById("models_check_state").textContent,
    document.getElementById("models_progress_text").textContent,
    document.getElementById("models_progress_wrap").className, document.getElementById("models_new_card").className]')"
width=$(page_eval main 'document.getElementById("models_progress_bar").style.width')
[[ "$width" =~ ^\"[1-9][0-9]?%\"$ ]] && pass "the bar stands at $width" || fail "the bar: $width"
if [ -n "${SETTINGS_DOWNLOAD_SHOTS:-}" ]; then
  sleep 0.5
  import -window "$(visible_windows "$app" | head -n1)" "$SETTINGS_DOWNLOAD_SHOTS/download-reloaded.png"
fi
page_eval main '!document.getElementById("btn_models_cancel").classList.contains("hidden")' | grep -qx true \
  && pass "the cancel button is offered" || fail "no cancel button"

stop "$app"
[ "$failures" = 0 ] || { echo "--- log"; grep -F -e "[models]" -e "[pages]" "$log" | tail -20; exit 1; }
