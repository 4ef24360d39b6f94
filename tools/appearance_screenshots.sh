#!/usr/bin/env bash
# Pictures for reviewing the looks, from the real windows under Xvfb: the
# Appearance tab in every built-in skin, light and dark
# (settings-appearance-<skin>-<theme>.png, the skin picked in the tab
# itself), and the pill's states with the base design in every skin and
# with each other built-in design in the standard skin (a design draws
# itself; a skin only recolours the host's overlay buttons on it):
# pill-<design>-<skin>-states.png and the single pictures, through
# tools/pill_screenshots.sh. Takes about ten minutes.
#
# Usage: tools/appearance_screenshots.sh OUT_DIR
# Environment: TALVANE_BIN (default build/bin/talvane).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -eq 1 ] || { sed -n '2,12p' "$0"; exit 2; }
out=$(mkdir -p "$1" && cd "$1" && pwd)
skins=(default ocean sunset)
designs=(default lamp)

for skin in "${skins[@]}"; do
  SHOT_EVAL="(async () => {
    for (let i = 0; i < 100 && !document.querySelector('#skin_list input[value=\"$skin\"]'); i++)
      await new Promise((r) => setTimeout(r, 100));
    document.querySelector('#skin_list input[value=\"$skin\"]').click();
    await new Promise((r) => setTimeout(r, 600));
    return document.documentElement.getAttribute('data-skin');
  })()" "$root/tools/ui_screenshot.sh" "$out" "theme=light,tab=appearance" "theme=dark,tab=appearance" > /dev/null
  for theme in light dark; do
    mv "$out/settings-appearance-$theme.png" "$out/settings-appearance-$skin-$theme.png"
    echo "$out/settings-appearance-$skin-$theme.png"
  done
done

pill() { PILL_SKIN=$1 PILL_DESIGN=$2 "$root/tools/pill_screenshots.sh" "$out" | grep -- '-states.png$'; }
for skin in "${skins[@]}"; do pill "$skin" default; done
for design in "${designs[@]:1}"; do pill default "$design"; done
