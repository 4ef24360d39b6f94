#!/usr/bin/env bash
# The Appearance tab in the real application under Xvfb (page probe): a
# skin picked in the settings window recolours both real windows, also when
# the pill was hidden and missed the event; the lamp design picked there
# shows in the pill; the theme picked there darkens the pill; both choices
# are back after a restart.
#
# Usage: appearance_windows.sh <talvane binary>
set -euo pipefail
talvane=$1
script=$(readlink -f "${BASH_SOURCE[0]}")
integration=$(dirname "$script")/../../integration

source "$integration/x_session.sh"
x_session_enter "$script" "$@"
source "$integration/page_probe.sh"

config="$HOME/Library/Application Support/Talvane/config.json"
# The colours each window really paints: the settings page's background and
# the pill body's.
settings_bg='getComputedStyle(document.body).backgroundColor'
pill_bg='(document.getElementById("pill") ? getComputedStyle(document.getElementById("pill")).backgroundColor : "")'
pick() {  # LIST VALUE: clicks a row of the Appearance tab
  page_eval main "(() => { document.querySelector('.nav-item[data-tab=\"appearance\"]').click();
    document.querySelector('#$1 input[value=\"$2\"]').click(); return 1; })()" > /dev/null
}

start_app() {
  TALVANE_PAGE_PROBE=1 "$talvane" &
  app=$!
  page_wait main 'typeof loadSkins === "function" && document.querySelector("#skin_list input[value=ocean]") !== null' 60 \
    || fail "the skin list did not load"
  page_wait recording 'typeof applyPillDesign === "function" && document.readyState === "complete"' 30 \
    || fail "the pill page did not load"
}

start_app
got=$(page_eval main "[$settings_bg, document.querySelectorAll('#skin_list .skin-row').length,
  document.querySelectorAll('#pd_list .skin-row').length, document.querySelector('input[name=skin]:checked').value]")
[ "$got" = '["rgb(246, 247, 250)",3,2,"default"]' ] && pass "the tab lists the skins and designs" || fail "tab: $got"

# The pill is shown while the skin is picked: the event restyles it.
page_show recording
wait_until 10 has_visible_window "$app" || fail "the pill is not shown"
pick skin_list ocean
page_wait main "$settings_bg === 'rgb(234, 244, 246)'" 20 && pass "the settings window takes ocean at once" \
  || fail "settings window: $(page_eval main "$settings_bg")"
page_wait recording "$pill_bg === 'rgba(240, 250, 252, 0.96)'" 20 && pass "the visible pill takes ocean" \
  || fail "pill: $(page_eval recording "$pill_bg")"

# Hidden while another skin is picked: it may miss the event, and pulls the
# skin when shown again.
page_hide recording
pick skin_list sunset
page_wait main "$settings_bg === 'rgb(253, 243, 238)'" 20 && pass "the settings window takes sunset" \
  || fail "settings window: $(page_eval main "$settings_bg")"
page_show recording
page_wait recording "document.documentElement.dataset.skin === 'sunset' && document.querySelectorAll('#kskin').length === 1" 20 \
  && pass "the pill shown again has sunset" || fail "pill skin: $(page_eval recording 'document.documentElement.dataset.skin')"
page_wait recording "$pill_bg === 'rgba(255, 246, 240, 0.96)'" 10 && pass "the pill's colour is sunset's" \
  || fail "pill colour $(page_eval recording "$pill_bg")"

# The lamp design, its images decoded and scaled to the window.
pick pd_list lamp
page_wait recording 'lastPillId === "lamp" && typeof window.__pillDesign === "object" &&
    [...document.querySelectorAll("#pd-root img")].every((i) => i.complete && i.naturalWidth > 0)' 20 \
  && pass "the lamp design shows in the pill" || fail "pill design: $(page_eval recording 'lastPillId')"
got=$(page_eval recording '(() => { const r = document.querySelector(".pd-root.lp").getBoundingClientRect();
  const u = parseFloat(document.getElementById("pd-root").style.getPropertyValue("--u"));
  return [Math.round(u * 1672) === innerWidth, Math.round(r.width) === innerWidth, Math.abs(r.height - 340 * u) < 1,
    !!document.querySelector("[data-role=label]") && document.querySelector("[data-role=label]").textContent !== ""]; })()')
[ "$got" = '[true,true,true,true]' ] && pass "the design fills the window's width in its proportions" || fail "lamp layout: $got"

# The theme picked in the settings window reaches the pill through the
# shared storage.
page_eval main 'document.querySelector(".theme-card[data-theme=dark]").click()' > /dev/null
page_wait recording 'document.documentElement.hasAttribute("data-mode-dark")' 20 \
  && pass "the dark theme reaches the pill" || fail "the pill stayed light"
grep -q '"skin": "sunset"' "$config" && grep -q '"pill_design": "lamp"' "$config" && pass "choices stored" \
  || fail "config: $(cat "$config")"
stop "$app"

# After a restart both windows come up with the stored choices.
start_app
page_wait main "$settings_bg === 'rgb(28, 18, 32)'" 20 \
  && pass "the settings window has sunset after a restart" || fail "settings after restart: $(page_eval main "$settings_bg")"
got=$(page_eval main "[document.querySelector('input[name=skin]:checked').value, document.querySelector('input[name=pill_design]:checked').value,
  document.querySelector('.theme-card.selected').dataset.theme]")
[ "$got" = '["sunset","lamp","dark"]' ] && pass "the tab shows the stored choices" || fail "tab after restart: $got"
page_show recording
page_wait recording "lastPillId === 'lamp' && $pill_bg === '' && getComputedStyle(document.documentElement).getPropertyValue('--rec-pill-bg').trim() === 'rgba(36, 20, 40, 0.96)'" 20 \
  && pass "the pill has lamp and sunset after a restart" || fail "pill after restart: $(page_eval recording '[lastPillId, document.documentElement.dataset.skin]')"
stop "$app"

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$log"
  exit 1
fi
