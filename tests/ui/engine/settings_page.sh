#!/usr/bin/env bash
# The settings page in the real WebKitGTK window of talvane under Xvfb,
# driven through the page probe (TALVANE_PAGE_PROBE=1): every script of
# the page ran, cmd_get_config filled the form through the real bridge, and
# Save writes config.json with the form's values.
#
# Usage: settings_page.sh <talvane binary>
set -euo pipefail
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../integration/page_session.sh"

config="$HOME/Library/Application Support/Talvane/config.json"
mkdir -p "$(dirname "$config")"
cat > "$config" <<'JSON'
{
  "polish_enabled": true,
  "polish_mode": "off",
  "polish_idle_unload_s": 300,
  "base_url": "http://127.0.0.1:9/v1",
  "model": "",
  "language": "en",
  "hotkey": "Control+Alt+F7",
  "auto_paste": false,
  "stream_asr": true,
  "polish_profiles": [{"trigger": "заметки, заметка", "prompt": "  пунктами  "}]
}
JSON

TALVANE_PAGE_PROBE=1 "$talvane" &
app=$!
wait_until 60 logged "[page-probe] жду запросов" || fail "the page probe did not start"

# Every script of the page ran to its end and the start steps ran.
if page_wait main 'typeof startPage === "function" && typeof runBench === "function" &&
    typeof modelsRefresh === "function" && settingsParts.length >= 6 &&
    document.querySelector(".nav-item.active") !== null' 60; then
  pass "the settings page's scripts ran"
else
  fail "the settings page's scripts did not all run"
fi

page_wait main 'document.getElementById("language").value === "en" &&
    document.getElementById("btn_hotkey").textContent === "Control + Alt + F7"' 30 \
  && pass "cmd_get_config filled the form" || fail "the form was not filled from config.json"
got=$(page_eval main '[document.getElementById("polish_mode").value, document.getElementById("polish_idle_min").value,
  document.getElementById("auto_paste").checked, document.getElementById("stream_asr").checked,
  document.querySelectorAll(".profile-card").length, document.getElementById("base_url").value]')
[ "$got" = '["off","5",false,true,1,"http://127.0.0.1:9/v1"]' ] && pass "the form shows the stored values" \
  || fail "the form shows $got"
page_wait main '/готов/.test(document.getElementById("status").textContent)' 20 \
  && pass "the status line shows cmd_status" || fail "status line: $(page_eval main 'document.getElementById("status").textContent')"

# The answer of the save is read as it appears: it goes away 2500 ms later.
result=$(page_eval main 'new Promise((resolve) => {
  const out = document.getElementById("save_result");
  new MutationObserver(() => { if (out.textContent) resolve(out.textContent); })
    .observe(out, { childList: true, characterData: true, subtree: true });
  document.getElementById("language").value = "ru";
  document.getElementById("auto_paste").checked = true;
  document.getElementById("stream_asr").checked = false;
  document.getElementById("polish_idle_unload").checked = false;
  document.getElementById("btn_save").click();
})')
[ "$result" = '"сохранено"' ] && pass "Save answers сохранено" || fail "Save answered $result"
saved() { grep -q '"language": "ru"' "$config"; }
if wait_until 10 saved; then
  grep -q '"auto_paste": true' "$config" && grep -q '"stream_asr": false' "$config" &&
    grep -q '"polish_idle_unload_s": 0' "$config" && grep -q '"hotkey": "Control+Alt+F7"' "$config" &&
    grep -q '"prompt": "  пунктами  "' "$config" \
    && pass "config.json holds the form's values" || { fail "config.json after Save:"; cat "$config"; }
else
  fail "config.json was not written"; cat "$config"
fi

stop "$app"
[ "$failures" = 0 ]
