#!/usr/bin/env bash
# Pictures of the pill in its main states, light and dark, from the real
# window: starts talvane (temporary HOME, virtual display with a compositor,
# the page probe), shows the pill, puts each state on it by delivering the
# events the back end would send, and takes the screen under the window (so
# the transparent margin shows the desktop). Writes pill-<state>-<theme>.png
# and, side by side, pill-states.png into OUT_DIR.
#
# Usage: tools/pill_screenshots.sh OUT_DIR
# Environment: TALVANE_BIN (default build/bin/talvane); PILL_SKIN and
# PILL_DESIGN, a built-in skin and pill design chosen (as the Appearance tab
# does) before the pictures, e.g. PILL_SKIN=ocean PILL_DESIGN=lamp; the
# file names then start with pill-<design>-<skin>.
set -euo pipefail
script=$(readlink -f "${BASH_SOURCE[0]}")
root=$(dirname "$script")/..
if [ "${TALVANE_IT_STAGE:-}" = "" ]; then
  [ $# -eq 1 ] || { sed -n '2,13p' "$script"; exit 2; }
  out=$(mkdir -p "$1" && cd "$1" && pwd)
  export TALVANE_BIN=$(readlink -f "${TALVANE_BIN:-$root/build/bin/talvane}")
  set -- "$out"
fi
source "$root/tests/integration/x_session.sh"
x_session_enter "$script" "$@"
source "$root/tests/integration/page_probe.sh"
# The pictures show what a desktop with OpenGL shows: the web view's
# accelerated compositing (the tests switch it off; without it WebKitGTK
# leaves traces of earlier frames in a transparent window).
unset WEBKIT_DISABLE_COMPOSITING_MODE
out=$1

# Each state starts from a fresh dictation; the time is set by hand, as no
# recording runs.
speech='for (let i = 0; i < 72; i++) window.__TALVANE__.deliver("rec-level",
  Math.max(0, Math.sin(i / 3.1) * Math.sin(i / 11) * 0.55 + (i % 5) * 0.04));'
started='window.__TALVANE__.deliver("dictation", {stage: "started", polish: false, file_button: true});
  timer.start = Date.now() - 83000; tickTimer();'
declare -A states=(
  [1-listening]="$started $speech"
  [2-polish-on]="$started $speech setPillPolish(true);"
  [3-hint]="$started window.__TALVANE__.deliver(\"rec-hint\", \"Микрофон молчит — запись без сигнала\");"
  [4-recognizing]="$started window.__TALVANE__.deliver(\"dictation\", {stage: \"recognizing\"});"
  [5-paste-note]="$started window.__TALVANE__.deliver(\"dictation\", {stage: \"recognizing\"});
    window.__TALVANE__.deliver(\"dictation\", {stage: \"done\", paste_note: \"текст в буфере\"});"
  [6-file]="window.__TALVANE__.deliver(\"file-transcribe\", {stage: \"decoding\", name: \"lecture.mp3\"});
    window.__TALVANE__.deliver(\"file-transcribe\", {stage: \"transcribing\", progress: 43});"
  [7-file-done]="window.__TALVANE__.deliver(\"file-transcribe\", {stage: \"decoding\", name: \"lecture.mp3\"});
    window.__TALVANE__.deliver(\"file-transcribe\", {stage: \"transcribing\", progress: 100});
    window.__TALVANE__.deliver(\"file-transcribe\", {stage: \"done\", saved_to: \"/home/u/lecture.txt\"});"
)

TALVANE_PAGE_PROBE=1 "$TALVANE_BIN" &
app=$!
page_wait recording 'document.readyState === "complete" && typeof setListeningUI === "function"' 60 \
  || { echo "pill_screenshots: the pill page did not load"; cat "$log"; exit 1; }
prefix=pill
if [ -n "${PILL_SKIN:-}${PILL_DESIGN:-}" ]; then
  skin=${PILL_SKIN:-default} design=${PILL_DESIGN:-default}
  page_eval main "window.__TALVANE__.invoke('cmd_set_skin', {id: '$skin'}).then(() =>
    window.__TALVANE__.invoke('cmd_set_pill_design', {id: '$design'}))" > /dev/null \
    || { echo "pill_screenshots: skin $skin or design $design refused"; exit 1; }
  prefix="pill-$design-$skin"
fi
page_show recording
wait_until 10 has_visible_window "$app" || { echo "pill_screenshots: the pill is not shown"; exit 1; }
[ -z "${PILL_DESIGN:-}" ] || page_wait recording "lastPillId === '$PILL_DESIGN' &&
  [...document.querySelectorAll('#pd-root img')].every((i) => i.complete)" 20 \
  || echo "pill_screenshots: the design $PILL_DESIGN did not show"
window=$(visible_windows "$app" | head -n1)
eval "$(xdotool getwindowgeometry --shell "$window")"

for theme in light dark; do
  for state in $(printf '%s\n' "${!states[@]}" | sort); do
    page_eval recording "(() => { localStorage.setItem('talvane_theme', '$theme'); onThemeMaybeChanged();
      window.__TALVANE__.deliver('file-transcribe', {stage: 'cancelled'}); ${states[$state]} return 1; })()" \
      > /dev/null || echo "pill_screenshots: $state did not apply"
    sleep 2  # transitions, and frames of a software-rendered compositor
    name="$prefix-${state#*-}-$theme"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$name.png"
    echo "$out/$name.png"
  done
done
stop "$app"

cd "$out"
montage $(for state in $(printf '%s\n' "${!states[@]}" | sort); do
  echo "$prefix-${state#*-}-light.png $prefix-${state#*-}-dark.png"; done) \
  -tile 2x -geometry +8+8 -background '#d0d4d8' "$prefix-states.png"
echo "$out/$prefix-states.png"
