#!/usr/bin/env bash
# Memory of the idle application as a user has it: starts talvane on a
# virtual display (with a compositor, WebKit's own settings: none of the
# tests' switches) with the settings window shown and the pill page loaded,
# waits 25 s, and prints the proportional set size (PSS) of talvane and of
# each WebKit helper process. The first run is with default settings and no
# speech model; given MODEL, a second run has it as the manual model
# (loaded at start, so whisper.cpp's model and buffers are in), and the
# difference is what the model costs. Beside them, the bare WebKitGTK
# application (tools/bare_webview.cpp: the same two windows with tiny pages,
# nothing of ours) shows what the toolkit itself takes, with its own defaults
# and with the settings the application gives its views.
#
# Usage: tools/app_memory.sh BUILD_DIR [MODEL.bin]
# Environment: APP_MEMORY_DETAIL=N also lists each process's N largest
# mappings by PSS (libraries by file, anonymous memory as [anon]).
set -euo pipefail
build=$(readlink -f "$1")
model=""
[ $# -lt 2 ] || model=$(readlink -f "$2")
script=$(readlink -f "${BASH_SOURCE[0]}")
source "$(dirname "$script")/../tests/integration/x_session.sh"
x_session_enter "$script" "$@"
# What users get: WebKit chooses its own rendering.
unset WEBKIT_DISABLE_COMPOSITING_MODE

# A field of the process's memory summary in kB: Pss, Rss, or Private (its
# own pages: what PSS is when no other process shares the libraries, e.g.
# other WebKit applications running beside it).
rollup_kb() {
  awk -v f="$2" '$1 == f ":" { kb += $2 } f == "Private" && $1 ~ /^Private_/ { kb += $2 } END { print kb + 0 }' \
    "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}
mb() { echo "$(( ($1 + 512) / 1024 )) MB"; }

# The largest mappings of a process, summed per file.
largest_mappings() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anon]"; sub(".*/", "", name); next }
       /^Pss:/ { kb[name] += $2 }
       END { for (n in kb) if (kb[n] >= 512) printf "%8d kB  %s\n", kb[n], n }' "/proc/$1/smaps" 2>/dev/null \
    | sort -rn | head -n "$2"
}

measure() {
  local dir="$HOME/Library/Application Support/Talvane"
  rm -rf "$dir"
  if [ -n "$1" ]; then
    mkdir -p "$dir"
    printf '{"whisper_model_path": "%s"}\n' "$1" > "$dir/config.json"
  fi
  rm -f "$log"
  TALVANE_UI_SHOT="tab=dictation,theme=light" "$build/bin/talvane" &
  app=$!
  wait_until 60 logged "[ui-shot]" || { echo "the settings window did not open"; cat "$log"; exit 1; }
  sleep 25  # model preload, both pages loaded, start-up requests settled
  report
}

# The bare WebKitGTK application (tools/bare_webview.cpp) with ARGS.
measure_bare() {
  local ready="$work/bare-ready"
  rm -f "$ready"
  "$build/tools/bare_webview" "$@" > "$ready" &
  app=$!
  wait_until 60 grep -q "bare-ready" "$ready" || { echo "the bare application did not load its pages"; exit 1; }
  sleep 25
  report
}

# PSS of $app and of the WebKit processes, one line each, then the total;
# ends $app.
report() {
  pids=$(printf '%s\n' "$app" $(pgrep -f WebKit || true) | sort -un)
  local total=0 total_private=0
  printf '%-34s %8s %8s %8s\n' process PSS private RSS
  for pid in $pids; do
    [ -r "/proc/$pid/smaps_rollup" ] || continue
    name=$(tr '\0' ' ' < "/proc/$pid/cmdline" | awk '{ n = $1; sub(".*/", "", n); print n }')
    kb=$(rollup_kb "$pid" Pss)
    private=$(rollup_kb "$pid" Private)
    total=$((total + kb))
    total_private=$((total_private + private))
    printf '%-34s %8s %8s %8s\n' "$name ($pid)" "$(mb "$kb")" "$(mb "$private")" "$(mb "$(rollup_kb "$pid" Rss)")"
    [ -z "${APP_MEMORY_DETAIL:-}" ] || largest_mappings "$pid" "$APP_MEMORY_DETAIL"
  done
  echo "application total: PSS $(mb "$total"), private $(mb "$total_private")"
  stop "$app"
  sleep 2
}

echo "== default settings, no speech model"
measure ""
echo "== bare WebKitGTK, its own defaults: two windows, tiny pages (tools/bare_webview.cpp)"
measure_bare
echo "== bare WebKitGTK with the application's web view settings"
measure_bare --tuned
if [ -n "$model" ]; then
  echo "== with the model $(basename "$model")"
  measure "$model"
fi
