#!/usr/bin/env bash
# Screenshots of the real windows: starts talvane (with a temporary HOME)
# on a virtual display once per shot and writes PNG files into OUT_DIR.
#
# Usage: tools/ui_screenshot.sh OUT_DIR [SHOT...]
#   SHOT "theme=light,tab=general": the settings window through
#        TALVANE_UI_SHOT (comma-separated theme= and tab= pairs; the tab is
#        a .nav-item's data-tab), written as settings-<tab>-<theme>.png
#   SHOT "pill": the pill window (TALVANE_PILL_SHOT=1), written as pill.png
# Without SHOTs: "theme=light,tab=none" "theme=dark,tab=none" "pill".
# Environment: TALVANE_BIN (default build/bin/talvane); SHOT_EVAL, a
# JavaScript expression run (and awaited) in the shot's page before the
# picture, e.g. to deliver an event: 'window.__TALVANE__.deliver("x", {})'.
set -euo pipefail
script=$(readlink -f "${BASH_SOURCE[0]}")
root=$(dirname "$script")/..
if [ "${TALVANE_IT_STAGE:-}" = "" ]; then
  [ $# -ge 1 ] || { sed -n '2,14p' "$script"; exit 2; }
  out=$(mkdir -p "$1" && cd "$1" && pwd)
  shift
  export TALVANE_BIN=$(readlink -f "${TALVANE_BIN:-$root/build/bin/talvane}")
  set -- "$out" "$@"
fi
source "$root/tests/integration/x_session.sh"
x_session_enter "$script" "$@"
source "$root/tests/integration/page_probe.sh"

out=$1
shift
[ $# -gt 0 ] || set -- "theme=light,tab=none" "theme=dark,tab=none" "pill"

shoot() {  # NAME WINDOW-LABEL ENV...
  local name=$1 label=$2
  shift 2
  env "$@" TALVANE_PAGE_PROBE=1 "$TALVANE_BIN" &
  local app=$!
  if ! wait_until 60 has_visible_window "$app"; then
    echo "ui_screenshot: no window for $name"; cat "$log"; stop "$app"; return 1
  fi
  page_wait "$label" 'document.readyState === "complete"' 30 || echo "ui_screenshot: $name page not complete"
  if [ -n "${SHOT_EVAL:-}" ]; then page_eval "$label" "$SHOT_EVAL" > /dev/null || echo "ui_screenshot: SHOT_EVAL failed"; fi
  sleep 1  # the page's own transitions
  local window
  window=$(visible_windows "$app" | tail -n1)
  import -window "$window" "$out/$name.png"
  echo "$out/$name.png"
  stop "$app"
  rm -rf "$HOME" && mkdir -p "$HOME"
}

for shot in "$@"; do
  if [ "$shot" = pill ]; then
    shoot pill recording TALVANE_PILL_SHOT=1
  else
    tab=$(sed -n 's/.*tab=\([^,]*\).*/\1/p' <<< "$shot")
    theme=$(sed -n 's/.*theme=\([^,]*\).*/\1/p' <<< "$shot")
    shoot "settings-${tab:-none}-${theme:-default}" main "TALVANE_UI_SHOT=$shot"
  fi
done
