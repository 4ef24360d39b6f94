#!/usr/bin/env bash
# Rebuilds the built-in skin containers of assets/skins/ from their sources
# in assets/skins/src/ and signs them with the skin publisher's private key:
#
#   tools/build_skins.sh /path/outside/the/repository/skin-signing.key
#
# The key was made once with `varnish keygen --priv KEY --pub
# assets/skins/publisher.pub`; it never enters the repository. The pill
# design's images are drawn again first (python3-pil).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
key=${1:?usage: tools/build_skins.sh PRIVATE_KEY}
varnish=${VARNISH:-$root/build/bin/varnish}
src=$root/assets/skins/src
out=$root/assets/skins

[ -x "$varnish" ] || cmake --build "$root/build" --target varnish -j3
/usr/bin/python3 "$src/lamp/make_images.py" >/dev/null
"$varnish" sign "$src/ocean.skin.css" --key "$key" --out "$out/ocean.kskin"
"$varnish" sign "$src/sunset.skin.css" --key "$key" --out "$out/sunset.kskin"
"$varnish" sign "$src/lamp" --kind pillDesign --w 1672 --h 340 --key "$key" --out "$out/lamp.kskin"
for container in ocean sunset lamp; do
  "$varnish" verify "$out/$container.kskin" --pub "$out/publisher.pub" >/dev/null
done
echo "built and verified: ocean, sunset, lamp"
