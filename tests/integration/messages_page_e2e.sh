#!/usr/bin/env bash
# A publisher makes a key with notary and signs messages.json; talvane built
# to trust that key (publisher_app) fetches it from a loopback publisher and
# shows the message in the real settings window, text kept literal. Marking
# it read writes the inbox and hides the block; a newer feed signed later is
# pushed to the open window within a pass of the loop. Then a signed
# models.json with a model not installed: the banner, the tab's dot, the
# pill's dot and one system notification; «К модели» marks it seen.
#
# Usage: messages_page_e2e.sh <publisher_app> <notary>
# MESSAGES_PAGE_SHOTS=DIR also saves pictures of the window: message.png
# (light) and model-notice.png (dark).
set -euo pipefail
app_bin=$1
notary=$2
script=$(readlink -f "${BASH_SOURCE[0]}")
here=$(dirname "$script")

source "$here/x_session.sh"
x_session_enter "$script" "$@"
source "$here/page_probe.sh"

source "$here/publisher_feed.sh"
publish() { sign_into messages.json "$(printf '{"schema":1,"revision":%s,"messages":[%s]}' "$1" "$2")"; }
welcome='{"id":"welcome","priority":1,"title":"Версия <b>1.18</b>","body":"Первая строка\n<i>вторая</i> строка","start_at":0,"end_at":4000000000,"cta":{"kind":"open_appearance"}}'
publish 1 "$welcome"

: > "$work/notifications"
/usr/bin/python3 "$here/notification_server.py" "$work/notifications" > "$work/notification_server.out" &
wait_until 20 grep -q ready "$work/notification_server.out" || fail "the stand-in notification service did not start"
TALVANE_PAGE_PROBE=1 "$app_bin" "$public_hex" "$feed" &
app=$!
wait_until 60 logged "[page-probe] жду запросов" || fail "the page probe did not start"
page_show main
page_wait main 'typeof messageFeedRender === "function" && typeof showTab === "function"' 60 \
  || fail "the settings page's scripts did not run"
page_eval main 'showTab("update")' > /dev/null

shown() { page_wait main "!document.getElementById('message_feed').classList.contains('hidden') &&
  document.getElementById('message_feed_title').textContent === $1" "${2:-30}"; }
if shown '"Версия <b>1.18</b>"'; then
  pass "the signed message is shown in the settings window"
else
  fail "no message in the window"; cat "$log"
fi
got=$(page_eval main '[document.getElementById("message_feed_body").innerText,
  document.querySelectorAll("#message_feed b, #message_feed i").length,
  !document.getElementById("btn_message_open").classList.contains("hidden"),
  document.querySelector(".nav-item[data-tab=update]").classList.contains("has-model-notice")]')
[ "$got" = '["Первая строка\n<i>вторая</i> строка",0,true,false]' ] \
  && pass "title and body are literal text on their lines, «Открыть» offered, no tab dot" || fail "the block shows $got"
shoot() {
  [ -n "${MESSAGES_PAGE_SHOTS:-}" ] || return 0
  sleep 0.5
  import -window "$(visible_windows "$app" | head -n1)" "$MESSAGES_PAGE_SHOTS/$1.png"
}
shoot message

# Read: the inbox remembers it and the block hides.
page_eval main 'document.getElementById("btn_message_seen").click()' > /dev/null
page_wait main 'document.getElementById("message_feed").classList.contains("hidden")' 10 \
  && pass "«Прочитано» hides the block" || fail "the block stays after «Прочитано»"
inbox="$HOME/Library/Application Support/Talvane/message_inbox.json"
grep -q '"welcome"' "$inbox" 2>/dev/null && pass "the inbox holds the read message" || fail "inbox: $(cat "$inbox" 2>&1)"

# A newer feed reaches the open window by the loop's event alone.
publish 2 "$welcome"',{"id":"later","priority":0,"title":"Ещё новость","body":"Подробности","start_at":0,"end_at":4000000000}'
shown '"Ещё новость"' 30 && pass "a newer feed is pushed to the open window" || { fail "the newer feed did not arrive"; grep -F "[messages]" "$log" | tail -5; }
page_eval main 'document.getElementById("btn_message_defer").click()' > /dev/null
page_wait main 'document.getElementById("message_feed").classList.contains("hidden")' 10 \
  && grep -q '"later"' "$inbox" && pass "«Напомнить через неделю» defers it" || fail "the deferral did not hold"

# A newer speech model in the signed catalogue.
sign_into models.json '{"models":[{"id":"whisper-x","version":3,"file":"whisper-x-v3.bin","size":1000,
  "sha256":"'"$(printf x | sha256sum | cut -c1-64)"'","notes":null,"released":"2026-12-01","minAppVersion":"1.0.0"}]}'
if page_wait main 'document.getElementById("model_notice_title").textContent === "Доступна модель whisper-x v3" &&
    !document.getElementById("model_notice").classList.contains("hidden")' 30; then
  pass "the signed catalogue's new model shows as the banner"
else
  fail "no banner"; grep -F "[notices]" "$log" | tail -5
fi
got=$(page_eval main '[document.querySelector(".nav-item[data-tab=update]").classList.contains("has-model-notice"),
  getComputedStyle(document.querySelector(".nav-item[data-tab=update]"), "::after").animationName]')
[ "$got" = '[true,"notice-pulse"]' ] && pass "the tab button's dot pulses" || fail "tab dot: $got"
page_show recording
page_wait recording 'typeof applyModelNoticeState === "function"' 30 || fail "the pill page's scripts did not run"
page_eval recording '__TALVANE__.deliver("dictation", {stage: "started"})' > /dev/null
dot_shown='(() => { const d = document.getElementById("model-notice-dot");
  return !!d && d.style.display === "block" && d.title === "Доступна модель whisper-x v3"; })()'
page_wait recording "$dot_shown" 20 && pass "the pill shows its dot" || fail "no dot on the pill"
page_eval main 'applyTheme("dark")' > /dev/null
shoot model-notice
sleep 3  # a few more passes of the loop: still one notification
notes=$(cat "$work/notifications")
[ "$notes" = $'Тальвейн\tДоступна модель whisper-x v3. Настройки → Обновления' ] \
  && pass "one system notification" || fail "notifications: $notes"

page_eval main 'document.getElementById("btn_model_notice_go").click()' > /dev/null
page_wait main 'document.getElementById("model_notice").classList.contains("hidden") &&
  !document.querySelector(".nav-item[data-tab=update]").classList.contains("has-model-notice")' 20 \
  && pass "«К модели» marks it seen: banner and dot gone" || fail "the banner stays after «К модели»"
grep -q '"whisper-x"' "$HOME/Library/Application Support/Talvane/model_notices.json" \
  && pass "model_notices.json holds the seen version" || fail "the seen version was not stored"
page_wait recording "!$dot_shown" 20 && pass "the pill's dot goes too" || fail "the pill keeps its dot"

stop "$app"
echo "failures: $failures"
[ "$failures" -eq 0 ]
