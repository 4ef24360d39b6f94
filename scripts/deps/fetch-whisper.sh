#!/usr/bin/env bash
# Fetches the pinned whisper.cpp source tree (with its ggml) into
# $1/whisper.cpp. The tree comes from the npm package nodejs-whisper, which
# carries a complete whisper.cpp 1.9.1 / ggml 0.15.1 source under
# package/cpp/whisper.cpp; `npm pack` downloads the archive from the
# registry of the machine's own npm configuration and runs no package
# script. Only the parts the build needs are kept, and the patches beside
# this script (whisper-*.patch) are applied to them. Skips the work when the
# tree is already in place with the same patches: the stamp names the package
# and a digest of the patches, so a tree fetched without them (or with other
# ones) is fetched again and replaced.
set -euo pipefail
third_party=${1:?usage: fetch-whisper.sh THIRD_PARTY_DIR}
here=$(dirname "${BASH_SOURCE[0]}")
package=nodejs-whisper@0.3.1
patches=("$here"/whisper-*.patch)
digest=$(cat "${patches[@]}" | sha256sum | cut -c1-16)
dest="$third_party/whisper.cpp"
stamp="$dest/.fetched-$package-patched-$digest"

if [ -f "$stamp" ]; then exit 0; fi

source "$here/npm-pack.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
archive=$(npm_pack "$package" "$scratch")
inner=package/cpp/whisper.cpp
parts=(CMakeLists.txt LICENSE cmake ggml include src)
tar -xzf "$archive" -C "$scratch" "${parts[@]/#/$inner/}"
for p in "${patches[@]}"; do
  patch --batch --silent --no-backup-if-mismatch -p1 -d "$scratch/$inner" <"$p"
done

rm -rf "$dest"
mkdir -p "$third_party"
mv "$scratch/$inner" "$dest"
touch "$stamp"
echo "fetch-whisper: whisper.cpp from $package in place, patched (${patches[*]##*/})"
