#!/usr/bin/python3
"""Writes the seed files of the skins fuzz targets (skins_container,
skins_css, skins_design). The containers are signed with the fixed key of
skins_container_fuzz.cpp (seed bytes i*7+1), so that one of them reads
whole. Needs python3-nacl."""
import json
import os
import struct

import nacl.signing

HERE = os.path.dirname(os.path.abspath(__file__))
seed = bytes((i * 7 + 1) & 0xFF for i in range(32))
key = nacl.signing.SigningKey(seed)

VARS = ["bg", "card", "ink", "muted", "accent", "ok", "err", "line", "border", "input", "btn-text", "btn-soft",
        "btn-soft-hover", "accent-soft", "warn-bg", "warn-ink", "shadow"]


def skin_css(skin_id):
    light = "".join(f"  --{v}: #eee;\n" for v in VARS)
    dark = "".join(f"  --{v}: #222;\n" for v in VARS)
    return (f"/* Talvane Skin\n   name: Seed\n   author: Talvane\n   version: 1.0\n*/\n"
            f':root[data-skin="{skin_id}"] {{\n{light}}}\n:root[data-skin="{skin_id}"][data-mode-dark] {{\n{dark}}}\n')


MARKUP = ('<div class="pd-root"><img src="data:image/png;base64,iVBORw0KGgo="><span data-role="label"></span>'
          '<span data-role="time"></span><canvas data-role="wave"></canvas><div data-role="cancel"></div></div>')
PACKAGE = {"markup": MARKUP, "css": ".pd-root{inset:0;background:url(data:image/gif;base64,R0lGOD==)}",
           "js": "(function(){return {init:function(h){}};})()"}


def container(meta, payload):
    meta_bytes = json.dumps(meta, ensure_ascii=False, separators=(",", ":")).encode()
    body = b"KWSC" + struct.pack("<IHI", 1, 0, len(meta_bytes)) + meta_bytes + payload
    return body + key.sign(body).signature


def write(target, name, data):
    os.makedirs(os.path.join(HERE, target), exist_ok=True)
    with open(os.path.join(HERE, target, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


skin_meta = {"id": "sea", "name": "Море", "author": "Talvane", "version": "1.0", "kind": "skin", "w": 0, "h": 0}
design_meta = {"id": "lamp", "name": "Лампа", "author": "Talvane", "version": "1.2", "kind": "pillDesign",
               "w": 1672, "h": 340}
package = json.dumps(PACKAGE, ensure_ascii=False, separators=(",", ":")).encode()
write("skins_container", "skin.kskin", container(skin_meta, skin_css("sea").encode()))
write("skins_container", "design.kskin", container(design_meta, package))
write("skins_container", "flags.kskin", b"KWSC" + struct.pack("<IHI", 1, 2, 0) + bytes(64))
write("skins_css", "valid.txt", "sea\n" + skin_css("sea"))
write("skins_css", "broken.txt", 'a\n/* talvane skin */ :root[data-skin="a"]{--bg: ; --bg:#000 /* x */ url (y)')
write("skins_design", "package.json", package)
write("skins_design", "split.txt", MARKUP + "\0" + PACKAGE["css"] + "\0" + " function(){ return {}; }")
