#!/usr/bin/env bash
# Makes an application release from an installed tree (`cmake --install`):
# the program's own directory DIR/lib/talvane, which an update replaces.
#
#   tools/make_release.sh --prefix DIR --version X.Y.Z --key SECRET_KEY --base-url URL --out OUT_DIR
#                         [--notes TEXT] [--date RFC3339]
#
# writes into OUT_DIR
#   talvane-X.Y.Z-linux-x86_64.tar.gz          DIR/lib/talvane (members ./...)
#   talvane-X.Y.Z-linux-x86_64.tar.gz.minisig  its minisign signature, whose trusted
#                                               comment names version:X.Y.Z
#   latest.json                                 the update feed, pointing at
#                                               URL/talvane-X.Y.Z-linux-x86_64.tar.gz
# SECRET_KEY is a minisign secret key file (minisign -G); minisign asks for its
# password when it has one. Put the three files, with CHANGELOG.md, in the
# folder of the update endpoint.
set -euo pipefail

usage() {
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

prefix="" version="" key="" base_url="" out="" notes="" date=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --prefix) prefix=$2 ;;
    --version) version=$2 ;;
    --key) key=$2 ;;
    --base-url) base_url=$2 ;;
    --out) out=$2 ;;
    --notes) notes=$2 ;;
    --date) date=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$prefix" ] && [ -n "$version" ] && [ -n "$key" ] && [ -n "$base_url" ] && [ -n "$out" ] || usage

fail() {
  echo "[release] $*" >&2
  exit 1
}
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] || fail "version must be X.Y.Z: $version"
[[ "$base_url" == https://* ]] || fail "the base URL must be an https address: $base_url"
program="$prefix/lib/talvane"
[ -x "$program/bin/talvane" ] || fail "$prefix holds no lib/talvane/bin/talvane: install with cmake --install first"
[ -f "$program/.talvane-installation" ] || fail "$program has no .talvane-installation marker"
# The processor-kernel libraries beside the programs, down to the baseline
# one: without them the release could not recognise speech.
[ -f "$program/bin/libggml-cpu-x64.so" ] || fail "$program/bin holds no libggml-cpu-x64.so: install with cmake --install first"
[ -f "$key" ] || fail "no secret key file: $key"
command -v minisign >/dev/null || fail "minisign is not installed"
[ -n "$date" ] || date=$(date -u +%Y-%m-%dT%H:%M:%SZ)

mkdir -p "$out"
name="talvane-$version-linux-x86_64.tar.gz"
archive="$out/$name"
tar -C "$program" --sort=name --owner=0 --group=0 --numeric-owner -czf "$archive" .
rm -f "$archive.minisig"
minisign -S -s "$key" -m "$archive" -x "$archive.minisig" \
  -t "timestamp:$(date +%s)	file:$name	version:$version" >/dev/null

/usr/bin/python3 - "$out/latest.json" "$version" "$notes" "$date" "${base_url%/}/$name" "$archive.minisig" <<'PY'
import base64, json, sys
path, version, notes, date, url, sig = sys.argv[1:]
with open(sig, "rb") as f:
    signature = base64.b64encode(f.read()).decode()
feed = {"version": version, "notes": notes, "pub_date": date,
        "platforms": {"linux-x86_64": {"url": url, "signature": signature}}}
with open(path, "w", encoding="utf-8") as f:
    json.dump(feed, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY
echo "[release] $archive, $archive.minisig, $out/latest.json"
