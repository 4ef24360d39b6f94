#!/usr/bin/env bash
# The updates tab's application area in the real WebKitGTK window of
# talvane under Xvfb: the silent start check ends in a visible state, the
# update card fetches CHANGELOG.md across origins from a loopback server
# (with the CORS header it shows the list, without it the notes), progress
# events reach the page, a refused install returns the card to its
# buttons, and the tab marker survives a page load.
#
# Usage: settings_updates.sh <talvane binary>
set -euo pipefail
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../integration/page_session.sh"

# A publisher folder on 127.0.0.1: /u/ answers with the CORS header, /plain/ without.
cat > "$work/serve.py" <<'PY'
import http.server, sys
LIST = "## [1.17.7] — 2026-09-01\n- старое\n## [1.19.0] — 2026-12-01\n- <b>новый движок</b>\n## [1.18.0]\n- быстрее\n"
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if not self.path.endswith("/CHANGELOG.md"):
            self.send_error(404); return
        body = LIST.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/markdown; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        if self.path.startswith("/u/"):
            self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
open(sys.argv[1], "w").write(str(server.server_port))
server.serve_forever()
PY
/usr/bin/python3 "$work/serve.py" "$work/port" &
server=$!
wait_until 10 test -s "$work/port" || fail "the CHANGELOG.md server did not start"
port=$(cat "$work/port")

TALVANE_PAGE_PROBE=1 "$talvane" &
app=$!
wait_until 60 logged "[page-probe] жду запросов" || fail "the page probe did not start"

page_wait main 'typeof updCheck === "function" && document.querySelector(".nav-item.active") !== null' 60 \
  || fail "the updates script did not run"
page_show main
page_eval main 'showTab("update")' > /dev/null

# Without a reachable update server the silent check ends with a visible state.
page_wait main '!document.getElementById("upd_badge").classList.contains("hidden") &&
    document.getElementById("upd_check_state").textContent !== "ещё не проверялось"' 60 \
  && pass "the silent check ends with a state: $(page_eval main 'document.getElementById("upd_check_state").textContent')" \
  || fail "the silent check left no state"

available() {  # ENDPOINT NOTES
  page_eval main "updApplyResult({current: \"1.17.7\", error: null, endpoint: \"$1\",
    available: {version: \"1.19.0\", notes: $2, pub_date: \"2026-12-01 8:05:00.0 +00:00:00\"}})" > /dev/null
}
changelog='(() => { const b = document.getElementById("upd_changelog");
  return b.classList.contains("hidden") ? "" : b.innerText.trim() + "|" + b.querySelectorAll("b").length; })()'

available "http://127.0.0.1:$port/u/latest.json" null
if page_wait main "$changelog !== \"\"" 20; then
  got=$(page_eval main "$changelog")
  [ "$got" = '"1.19.0 — 2026-12-01\n<b>новый движок</b>\n1.18.0\nбыстрее|0"' ] \
    && pass "the change list came across origins, as text" || fail "the change list shows $got"
else
  fail "no change list from http://127.0.0.1:$port/u/CHANGELOG.md"
fi
got=$(page_eval main '[document.getElementById("upd_card_title").textContent, document.getElementById("upd_card_info").textContent,
  document.querySelector(".nav-item[data-tab=update]").classList.contains("has-update")]')
[ "$got" = '["Доступна версия 1.19.0","Доступна версия 1.19.0 от 2026-12-01 (~22 МБ)",true]' ] \
  && pass "the card and the tab marker" || fail "card: $got"

available "http://127.0.0.1:$port/plain/latest.json" '"Исправления"'
page_wait main "$changelog === \"Описание обновления: Исправления|0\"" 20 \
  && pass "without the CORS header the card shows the notes" || fail "without CORS: $(page_eval main "$changelog")"

# Two presses: the first arms, the second installs; here the install is
# refused (no update was found), so the card gets its buttons back.
page_eval main 'document.getElementById("btn_update_install").click(), null' > /dev/null
got=$(page_eval main '[document.getElementById("btn_update_install").textContent,
  document.getElementById("upd_confirm").classList.contains("hidden")]')
[ "$got" = '["Точно обновить? Нажмите ещё раз",false]' ] && pass "the first press arms" || fail "after one press: $got"
page_eval main 'document.getElementById("btn_update_install").click(), null' > /dev/null
page_wait main 'document.getElementById("upd_card_info").textContent.startsWith("Ошибка обновления: ")' 30 \
  && page_wait main '!document.getElementById("btn_update_install").disabled &&
      document.getElementById("upd_progress_wrap").classList.contains("hidden")' 5 \
  && pass "a refused install returns the card: $(page_eval main 'document.getElementById("upd_card_info").textContent')" \
  || fail "after the install: $(page_eval main 'document.getElementById("upd_card_info").textContent')"

# A progress event through the real bridge.
page_eval main 'window.__TALVANE__.deliver("update-progress", {downloaded: 1048576, total: 4194304}), null' > /dev/null
got=$(page_eval main '[document.getElementById("upd_progress_text").textContent, document.getElementById("upd_progress_bar").style.width]')
[ "$got" = '["скачано 1.0 из 4.0 МБ (25%)","25%"]' ] && pass "update-progress reaches the page" || fail "progress shows $got"

# A new page load shows the marker from local storage.
page_eval main 'setTimeout(() => location.reload(), 50), null' > /dev/null
sleep 1
page_wait main 'typeof updCheck === "function" && document.querySelector(".nav-item.active") !== null' 60 \
  && page_wait main 'document.querySelector(".nav-item[data-tab=update]").classList.contains("has-update")' 10 \
  && pass "the tab marker after a page load" || fail "no tab marker after a page load"

stop "$app"
stop "$server"
[ "$failures" = 0 ]
