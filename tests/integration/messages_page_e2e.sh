#!/usr/bin/env bash
# A publisher makes a key with notary and signs messages.json; talvane built
# to trust that key (publisher_app) fetches it from a loopback publisher and
# shows the message in the real settings window, text kept literal. Marking
# it read writes the inbox and hides the block; a newer feed signed later is
# pushed to the open window within a pass of the loop. A pushed model
# notice shows the banner and the tab's dot.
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

feed="$work/feed"
mkdir -p "$feed"
public_hex=$("$notary" keygen --out "$work/publisher.key" | sed -n 3p)
[[ "$public_hex" =~ ^[0-9a-f]{64}$ ]] || { echo "notary keygen printed no key: $public_hex"; exit 1; }

# publish REVISION MESSAGES_JSON: messages.json and its signature, the
# signature last so that a pass never pairs the new feed with the old one
# for long (a mismatch is refetched).
publish() {
  printf '{"schema":1,"revision":%s,"messages":[%s]}' "$1" "$2" > "$feed/messages.json.new"
  mv "$feed/messages.json.new" "$feed/messages.json"
  "$notary" sign --key "$work/publisher.key" "$feed/messages.json" > /dev/null
}
welcome='{"id":"welcome","priority":1,"title":"Версия <b>1.18</b>","body":"Первая строка\n<i>вторая</i> строка","start_at":0,"end_at":4000000000,"cta":{"kind":"open_appearance"}}'
publish 1 "$welcome"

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

# The model notice's banner and the tab's dot in WebKit.
page_eval main '__TALVANE__.deliver("model-notice-changed", {pending: {id: "whisper-x", version: 3}})' > /dev/null
got=$(page_eval main '[document.getElementById("model_notice_title").textContent,
  !document.getElementById("model_notice").classList.contains("hidden"),
  getComputedStyle(document.querySelector(".nav-item[data-tab=update]"), "::after").animationName]')
[ "$got" = '["Доступна модель whisper-x v3",true,"notice-pulse"]' ] \
  && pass "a pushed model notice shows the banner and the pulsing tab dot" || fail "the notice shows $got"
page_eval main 'applyTheme("dark")' > /dev/null
shoot model-notice

stop "$app"
echo "failures: $failures"
[ "$failures" -eq 0 ]
