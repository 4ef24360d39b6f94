#!/usr/bin/env bash
# Puts ONNX Runtime into $1/onnxruntime: the CPU runtime library
# lib/libonnxruntime.so.1 and its C headers in include/.
#
# Debian 12 packages no ONNX Runtime, so:
# - the library comes from the npm package onnxruntime-node (its prebuilt
#   Linux x64 build needs only glibc 2.28); the package is only unpacked,
#   none of its scripts run;
# - the C headers come from the libonnxruntime-dev package of Debian 13,
#   downloaded through a throw-away apt configuration in a scratch folder on
#   the same Debian mirror this machine already uses. The system's own apt
#   configuration and state are not touched.
# Safe to run again: nothing is done when both parts are in place.
set -euo pipefail

ORT_NPM_VERSION=1.31.1
ORT_HEADERS_SUITE=trixie
ORT_HEADERS_VERSION=1.21.0+dfsg-1

third_party=${1:?usage: fetch-onnxruntime.sh THIRD_PARTY_DIR}
dest="$third_party/onnxruntime"
lib="$dest/lib/libonnxruntime.so.1"
header="$dest/include/onnxruntime_c_api.h"
stamp="$dest/.version"
want="npm $ORT_NPM_VERSION, headers $ORT_HEADERS_VERSION"

if [ -f "$lib" ] && [ -f "$header" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$dest"

# --- the runtime library -------------------------------------------------
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm
fi
echo "fetch-onnxruntime: onnxruntime-node@$ORT_NPM_VERSION"
source "$(dirname "${BASH_SOURCE[0]}")/npm-pack.sh"
tarball=$(npm_pack "onnxruntime-node@$ORT_NPM_VERSION" "$scratch")
member=package/bin/napi-v6/linux/x64/libonnxruntime.so.1
tar -xzf "$tarball" -C "$scratch" "$member"
mkdir -p "$dest/lib"
install -m 0644 "$scratch/$member" "$lib.tmp"
mv -f "$lib.tmp" "$lib"

# --- the C headers -------------------------------------------------------
# The Debian mirror this machine's own apt sources name for its release.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(
  {
    # deb822 sources: a URIs line and a Suites line per stanza.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v want="$codename" '
        /^[[:space:]]*$/ { if (uri != "" && hit) print uri; uri = ""; hit = 0; next }
        /^URIs:/ { uri = $2 }
        /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == want) hit = 1 }
        END { if (uri != "" && hit) print uri }' "$f"
    done
    # one-line sources: deb [options] URI suite components...
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -e 's/\[[^]]*\]//' "$f" | awk -v want="$codename" '$1 == "deb" && $3 == want { print $2 }'
    done
  } | head -n 1
)
if [ -z "$mirror" ]; then
  echo "fetch-onnxruntime: no Debian mirror for '$codename' in this machine's apt sources" >&2
  exit 1
fi

apt_root="$scratch/apt"
mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/debs"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb [signed-by=$keyring] ${mirror%/} $ORT_HEADERS_SUITE main" >"$apt_root/sources.list"
apt_opts=(
  -o "Dir::Etc::sourcelist=$apt_root/sources.list"
  -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$apt_root/lists"
  -o "Dir::Cache=$apt_root/cache"
  -o "APT::Sandbox::User=root"
)
echo "fetch-onnxruntime: libonnxruntime-dev $ORT_HEADERS_VERSION headers ($ORT_HEADERS_SUITE)"
apt-get "${apt_opts[@]}" update -q >/dev/null
(cd "$apt_root/debs" && apt-get "${apt_opts[@]}" download -q "libonnxruntime-dev=$ORT_HEADERS_VERSION" >/dev/null)
dpkg -x "$apt_root"/debs/libonnxruntime-dev_*.deb "$scratch/dev"
rm -rf "$dest/include.tmp"
mkdir -p "$dest/include.tmp"
cp "$scratch"/dev/usr/include/onnxruntime/*.h "$dest/include.tmp/"
rm -rf "$dest/include"
mv "$dest/include.tmp" "$dest/include"

echo "$want" >"$stamp"
