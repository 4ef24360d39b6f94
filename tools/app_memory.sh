#!/usr/bin/env bash
# Memory of the idle application with both pages loaded: starts talvane on
# a virtual display with the settings window shown and prints the
# proportional set size (PSS) of talvane and of each WebKit helper process.
# It runs twice, side by side: once with MODEL as the manual model (loaded
# at start, so whisper.cpp's model and buffers are in), once with no model;
# the second figure is what the application costs beyond the model.
#
# Usage: tools/app_memory.sh BUILD_DIR MODEL.bin
set -euo pipefail
build=$(readlink -f "$1")
model=$(readlink -f "$2")
script=$(readlink -f "${BASH_SOURCE[0]}")
source "$(dirname "$script")/../tests/integration/x_session.sh"
x_session_enter "$script" "$@"

pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
mb() { echo "$(( ($1 + 512) / 1024 )) MB"; }

measure() {
  mkdir -p "$HOME/Library/Application Support/Talvane"
  printf '{"whisper_model_path": "%s", "polish_enabled": false}\n' "$1" \
    > "$HOME/Library/Application Support/Talvane/config.json"
  rm -f "$log"
  TALVANE_UI_SHOT="tab=dictation,theme=light" "$build/bin/talvane" &
  app=$!
  wait_until 60 logged "[ui-shot]" || { echo "the settings window did not open"; cat "$log"; exit 1; }
  sleep 15  # model preload, both pages loaded, start-up requests settled
  pids=$(printf '%s\n' "$app" $(pgrep -f WebKit || true) | sort -un)
  total=0
  printf '%-34s %8s\n' process PSS
  for pid in $pids; do
    [ -r "/proc/$pid/smaps_rollup" ] || continue
    name=$(tr '\0' ' ' < "/proc/$pid/cmdline" | awk '{ n = $1; sub(".*/", "", n); print n }')
    kb=$(pss_kb "$pid")
    total=$((total + kb))
    printf '%-34s %8s\n' "$name ($pid)" "$(mb "$kb")"
  done
  echo "application total: $(mb "$total")"
  stop "$app"
  sleep 2
}

echo "== with the model $(basename "$model")"
measure "$model"
echo "== without a model"
measure ""
