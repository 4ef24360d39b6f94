#!/usr/bin/env bash
# The whole update road in the real talvane (x_session.sh: private PID
# namespace, Xvfb, session bus, temporary HOME), driven through the page
# probe: an installation made by `cmake --install`, releases made by
# tools/make_release.sh, served over HTTPS on 127.0.0.1 by a server whose
# certificate comes from a certificate authority made here and trusted for
# this run only (SSL_CERT_FILE).
#
# 1. A bad signature, an archive with a path-escaping member, one with a link
#    pointing outside and an interrupted download are each refused with their
#    text, and the installation stays byte for byte as it was; the progress
#    events come in order and no "download finished" event precedes a
#    refused signature.
# 2. The good release: check, install, and the same process comes back as
#    the new version from the same place. The prefix is shared with other
#    programs' files (bin/other-tool, share/…), which stay byte for byte.
# 3. The self-test (TALVANE_UPDATE_E2E=1) installs once; the restarted
#    application, with the same switch, does not install again.
#
# Usage: update_e2e.sh <build dir> <talvane, this version> <talvane, version 1.99.0> <minisign secret key>
set -euo pipefail
build=$(readlink -f "$1")
current=$(readlink -f "$2")
next=$(readlink -f "$3")
key=$(readlink -f "$4")
script=$(readlink -f "${BASH_SOURCE[0]}")
here=$(dirname "$script")
root=$(readlink -f "$here/../..")

source "$here/x_session.sh"
x_session_enter "$script" "$@"
source "$here/page_probe.sh"
export PAGE_PROBE_TIMEOUT=60

# --- the test certificate authority and the server's certificate
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Talvane test CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile server.ext 2>/dev/null
export SSL_CERT_FILE="$work/ca.pem"

# --- the installed trees: the running version, and the release's tree, each
# a prefix that other programs share
cmake --install "$build" --prefix "$work/tree" --strip > /dev/null
[ "$(readlink "$work/tree/bin/talvane")" = ../lib/talvane/bin/talvane ] \
  || fail "cmake --install made no link bin/talvane -> ../lib/talvane/bin/talvane"
# The installed programs find what they load on first need: the installed
# bench decodes a compressed file through the FFmpeg decoder library, while
# the application itself links neither FFmpeg nor ONNX Runtime.
ffmpeg -v quiet -f lavfi -i sine=frequency=440:sample_rate=16000:duration=1 "$work/tone.mp3"
decoded=$(HOME="$work/bench-home" "$work/tree/bin/bench" "$work/tone.mp3" 2>&1 || true)
grep -qF "tone.mp3 (1.0s, 16000 Hz" <<< "$decoded" && pass "the installed bench decodes an MP3" \
  || fail "the installed bench did not decode an MP3: $decoded"
linked=$(readelf -d "$work/tree/lib/talvane/bin/talvane" | grep -E 'NEEDED.*(libav|libswresample|libonnxruntime)' || true)
[ -z "$linked" ] && pass "the application links no decoder or ONNX Runtime" || fail "the application links: $linked"
make_tree() {  # DIR PROGRAM
  rm -rf "$1"
  cp -a "$work/tree" "$1"
  install -m 0755 "$2" "$1/lib/talvane/bin/talvane"
  strip "$1/lib/talvane/bin/talvane"
  mkdir -p "$1/share/keyrings"
  printf '#!/bin/sh\necho other\n' > "$1/bin/other-tool"
  chmod 0755 "$1/bin/other-tool"
  printf 'secret keyring' > "$1/share/keyrings/login.keyring"
}
make_tree "$work/release-tree" "$next"

mkdir -p srv
/usr/bin/python3 "$here/update_server.py" "$work/srv" server.pem server.key "$work/port" 2> "$work/server.log" &
wait_until 10 test -s "$work/port" || { echo "the update server did not start"; cat "$work/server.log"; exit 1; }
base="https://127.0.0.1:$(cat "$work/port")/"

"$root/tools/make_release.sh" --prefix "$work/release-tree" --version 1.99.0 --key "$key" --base-url "$base" \
  --out "$work/good" --notes "Новая версия" > /dev/null
good_archive="$work/good/talvane-1.99.0-linux-x86_64.tar.gz"

# A small signed release whose archive holds one hostile member.
hostile_release() {  # NAME KIND
  local out="$work/$1"
  mkdir -p "$out"
  /usr/bin/python3 - "$out/$1.tar.gz" "$2" <<'PY'
import io, sys, tarfile
path, kind = sys.argv[1:]
with tarfile.open(path, "w:gz") as tar:
    def add(name, data=b"", mode=0o644):
        info = tarfile.TarInfo(name); info.size = len(data); info.mode = mode
        tar.addfile(info, io.BytesIO(data))
    add("./.talvane-installation")
    add("./bin/talvane", b"#!/bin/sh\n", 0o755)
    if kind == "escape":
        add("./../escaped", b"outside")
    else:
        info = tarfile.TarInfo("./lib/outside"); info.type = tarfile.SYMTYPE; info.linkname = "../../.."
        tar.addfile(info)
PY
  minisign -S -s "$key" -m "$out/$1.tar.gz" -x "$out/$1.tar.gz.minisig" -t "version:1.99.0" > /dev/null
  /usr/bin/python3 - "$out" "$1" "$base" <<'PY'
import base64, json, sys
out, name, base = sys.argv[1:]
sig = base64.b64encode(open(f"{out}/{name}.tar.gz.minisig", "rb").read()).decode()
json.dump({"version": "1.99.0", "url": f"{base}{name}.tar.gz", "signature": sig}, open(f"{out}/latest.json", "w"))
PY
}
hostile_release escape escape
hostile_release linkout link

# serve DIR: the release in DIR becomes what the server offers.
serve() {
  rm -f "$work"/srv/*
  cp "$1"/* "$work/srv/"
}

config="$HOME/Library/Application Support/Talvane/config.json"
mkdir -p "$(dirname "$config")"
printf '{"update_endpoint": "%slatest.json", "polish_enabled": false}\n' "$base" > "$config"

digest() {  # every entry of the tree (but the paths given after it): kind, mode, link target, content
  local dir=$1 skip=()
  shift
  for path in "$@"; do skip+=(-path "./$path" -prune -o); done
  (cd "$dir" && find . "${skip[@]}" -printf '%p %y %m %l\n' | LC_ALL=C sort \
    && find . "${skip[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum) | sha256sum
}
others_digest() { digest "$work/app" lib/talvane; }  # what other programs keep in the prefix

start_app() {  # extra environment as NAME=VALUE arguments
  env TALVANE_PAGE_PROBE=1 "$@" "$work/app/bin/talvane" &
  app=$!
}
bridge='window.__TALVANE__'
listen_updates="(() => { window.__ev = []; for (const n of ['update-progress', 'update-download-finished'])
  $bridge.listen(n, e => window.__ev.push([n, e.payload])); return true; })()"
# Events seen so far, and whether they are in order: progress only growing,
# the last one complete, the finished event (if any) last.
events_in_order="(() => { const p = window.__ev.filter(e => e[0] === 'update-progress').map(e => e[1]);
  const grows = p.every((e, i) => i === 0 || e.downloaded > p[i - 1].downloaded);
  return 'events=' + p.length + ' grows=' + grows + ' complete=' + (p.length > 0 && p[p.length - 1].downloaded ===
    p[p.length - 1].total) + ' finished=' + window.__ev.some(e => e[0] === 'update-download-finished'); })()"
try_install="$bridge.invoke('cmd_update_check', {}).then(r => r.available ? r.available.version : 'none: ' + r.error)
  .then(v => v !== '1.99.0' ? 'check: ' + v : $bridge.invoke('cmd_update_install', {}).then(() => 'installed', e => 'ERR ' + e))"

# --- 1. refusals leave the installation as it was
make_tree "$work/app" "$current"
before=$(digest "$work/app")
start_app
page_wait main "$bridge && document.readyState === 'complete'" 30 || fail "the settings page did not load"

tampered="$work/tampered"
mkdir -p "$tampered"
cp "$work/good"/* "$tampered/"
/usr/bin/python3 - "$tampered/$(basename "$good_archive")" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 0xFF
open(path, "wb").write(bytes(data))
PY
interrupted="$work/interrupted"
mkdir -p "$interrupted"
cp "$work/good"/* "$interrupted/"
echo 100000 > "$interrupted/$(basename "$good_archive").cut"

check_refusal() {  # NAME RELEASE_DIR EXPECTED_TEXT
  serve "$2"
  page_eval main "$listen_updates" > /dev/null || fail "listening for events"
  local answer
  answer=$(page_eval main "$try_install" || true)
  [[ "$answer" == *"ERR "*"$3"* ]] && pass "$1 is refused: $answer" || fail "$1: $answer"
  [ "$(digest "$work/app")" = "$before" ] && pass "$1 leaves the installation unchanged" \
    || fail "$1 changed the installation"
  [ "$(ls -A "$work/app/lib")" = talvane ] || fail "$1 left files beside the installation: $(ls -A "$work/app/lib")"
}
check_refusal "a bad signature" "$tampered" "the update signature does not match the downloaded archive"
order=$(page_eval main "$events_in_order" || true)
[[ "$order" == *' grows=true complete=true finished=false"' ]] \
  && pass "progress in order, complete, no finished event before the refusal: $order" || fail "events: $order"
check_refusal "a path-escaping member" "$work/escape" 'with \"..\": ./../escaped'
check_refusal "a link pointing outside" "$work/linkout" "link pointing outside: ./lib/outside -> ../../.."
check_refusal "an interrupted download" "$interrupted" ""
[ -e "$work/escaped" ] && fail "a member escaped the installation" || true

# --- 2. the good release: the page's own check shows its card; install, relaunch in place as 1.99.0
serve "$work/good"
others=$(others_digest)
page_eval main "(() => { document.querySelector('.nav-item[data-tab=\"update\"]').click();
  document.getElementById('btn_update_check').click(); return true; })()" > /dev/null || fail "asking the page to check"
card_shown="!document.getElementById('upd_card').classList.contains('hidden')
  && document.getElementById('upd_card_title').textContent === 'Доступна версия 1.99.0'
  && document.querySelector('.nav-item[data-tab=\"update\"]').classList.contains('has-update')"
page_wait main "$card_shown" 30 && pass "the Updates tab shows the card of 1.99.0 and marks its tab" \
  || fail "no update card: $(page_eval main "document.getElementById('upd_card').outerHTML" || true)"
page_eval main "$bridge.invoke('cmd_update_check', {}).then(r => { window.__pending = $bridge.invoke('cmd_update_install', {}); return r.available.version; })" \
  > "$work/found" || true
[ "$(cat "$work/found")" = '"1.99.0"' ] && pass "the check finds 1.99.0" || fail "the check found $(cat "$work/found")"
wait_until 60 logged "[update] установлено, перезапуск" && pass "installed" || fail "no installation in the log"
page_wait main "$bridge && document.readyState === 'complete' && !window.__pending" 60 || fail "the restarted page did not load"
now=$(page_eval main "$bridge.invoke('cmd_update_check', {}).then(r => r.current)" || true)
[ "$now" = '"1.99.0"' ] && pass "the restarted application reports $now" || fail "the restarted application reports $now"
logged "[update] проверка: текущая версия 1.99.0" && pass "its log line shows 1.99.0" || fail "no log line with 1.99.0"
[ "$(readlink "/proc/$app/exe")" = "$work/app/lib/talvane/bin/talvane" ] \
  && pass "same process, running from the same place" || fail "the process runs $(readlink "/proc/$app/exe")"
cmp -s "$work/app/bin/talvane" "$work/release-tree/lib/talvane/bin/talvane" \
  && pass "the installation holds the new program" || fail "the installation does not hold the new program"
[ "$(others_digest)" = "$others" ] && [ "$(ls -A "$work/app/lib")" = talvane ] \
  && pass "the other programs' files in the prefix are as they were" || fail "the update touched files outside lib/talvane"
stop "$app"

# --- 3. the self-test installs once; the restarted copy skips it
make_tree "$work/app" "$current"
: > "$log"
start_app TALVANE_UPDATE_E2E=1
wait_until 60 logged "[update] установлено, перезапуск" && pass "the self-test installs" || fail "the self-test did not install"
[ "$(cat "$HOME/.talvane-e2e-done" 2>/dev/null)" = e2e ] && pass "the sentinel is written" || fail "no sentinel"
wait_until 30 logged "[update-e2e] sentinel найден ($HOME/.talvane-e2e-done) — пропускаю" \
  && pass "the restarted application skips the self-test" || fail "the restarted application did not skip"
[ "$(grep -c 'начинаю установку' "$log")" = 1 ] && pass "one installation only" || fail "more than one installation"
cmp -s "$work/app/bin/talvane" "$work/release-tree/lib/talvane/bin/talvane" \
  && pass "the self-test installed the new program" || fail "the self-test did not install the new program"
stop "$app"

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$log"
  echo "--- server"; tail -20 "$work/server.log"
  exit 1
fi
