#!/usr/bin/env bash
# Writes the seeds of the updater's fuzz targets: update_feed (feed
# documents, versions, dates), minisign (a signature file made by minisign
# with a key whose public half is built into minisign_fuzz.cpp: pass its
# secret key file as the argument; without it the signature seeds are left
# as they are) and update_archive (small tar.gz files made with python3's
# tarfile, and member lists). Run again to renew them; the output is
# committed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
feed="$here/update_feed" sig="$here/minisign" archive="$here/update_archive"
mkdir -p "$feed" "$sig" "$archive"

printf '%s' '{"version":"1.18.0","notes":"Исправления","pub_date":"2026-03-01T18:05:07.120+03:00","url":"https://u.example/a.tar.gz","signature":"c2ln"}' > "$feed/top_level.json"
printf '%s' '{"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://u.example/b.tar.gz","signature":"c2ln"},"darwin-aarch64":{"url":"x","signature":"y"}}}' > "$feed/platforms.json"
printf '1.17.10\n1.17.9' > "$feed/versions.txt"
printf '2026-02-29T23:59:60.999999999-23:59\n{{current_version}}/{{target}}' > "$feed/date_placeholders.txt"

if [ $# -ge 1 ]; then
  printf 'release bytes' > "$sig/archive"
  minisign -S -s "$1" -m "$sig/archive" -x "$sig/ed.minisig" -t "timestamp:1	file:archive	version:1.18.0" > /dev/null
  minisign -S -l -s "$1" -m "$sig/archive" -x "$sig/legacy.minisig" -t "version:1.18.0" > /dev/null
  rm -f "$sig/archive"
  base64 -w0 "$sig/ed.minisig" > "$sig/ed_base64.txt"
fi

/usr/bin/python3 - "$archive" <<'PY'
import io, sys, tarfile
out = sys.argv[1]
def tgz(name, members):
    with tarfile.open(f"{out}/{name}", "w:gz") as tar:
        for kind, path, extra in members:
            info = tarfile.TarInfo(path)
            if kind == "f":
                data = extra.encode(); info.size = len(data); tar.addfile(info, io.BytesIO(data)); continue
            info.type = {"d": tarfile.DIRTYPE, "l": tarfile.SYMTYPE, "h": tarfile.LNKTYPE, "p": tarfile.FIFOTYPE}[kind]
            info.linkname = extra
            tar.addfile(info)
tgz("tree.tar.gz", [("d", "./", ""), ("f", "./.talvane-installation", ""), ("f", "./bin/talvane", "#!"),
                    ("l", "./lib/libx.so", "libx.so.1"), ("h", "./bin/tool", "./bin/talvane")])
tgz("escape.tar.gz", [("f", "../x", "x"), ("f", "/etc/x", "x")])
tgz("links.tar.gz", [("l", "d", "bin"), ("f", "d/x", "x"), ("l", "up", "../.."), ("p", "fifo", "")])
tgz("hardlink_to_link.tar.gz", [("l", "a/b/l", "../.."), ("h", "l2", "a/b/l"), ("f", "l2/ESCAPE", "x"),
                                ("l", "lib/a.so", "a.so.1"), ("h", "lib/b.so", "lib/a.so"), ("h", "x", "/etc/shadow")])
PY
printf 'd ./\nf bin/talvane\nl lib/a.so a.so.1\nh bin/t bin/talvane\nl share/doc ../lib\n' > "$archive/list_good.txt"
printf 'd d\nl d/l ..\nl e d/l/..\nl x/y /etc\nf l/../z\n' > "$archive/list_hostile.txt"
printf 'l a/b/l ../..\nh l2 a/b/l\nh l3 ./l2\nf l3/ESCAPE\nl lib/a.so a.so.1\nh lib/b.so lib/a.so\n' > "$archive/list_hardlink_to_link.txt"
