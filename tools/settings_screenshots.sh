#!/usr/bin/env bash
# Screenshots of every tab of the real settings window, light and dark,
# under Xvfb (through tools/ui_screenshot.sh): settings-<tab>-<theme>.png
# in OUT_DIR. A fresh HOME each time: the window shows a first start.
#
# Usage: tools/settings_screenshots.sh OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -eq 1 ] || { sed -n '2,7p' "$0"; exit 2; }
shots=()
for tab in dictation polish api appearance bench update; do
  for theme in light dark; do shots+=("theme=$theme,tab=$tab"); done
done
exec "$root/tools/ui_screenshot.sh" "$1" "${shots[@]}"
