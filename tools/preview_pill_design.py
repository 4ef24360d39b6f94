#!/usr/bin/python3
"""Renders a pill design directory the way the pill page mounts a package
(design unit --u, vertical centring, a state and a level history) into a
PNG with headless Chromium, for review before signing:

    tools/preview_pill_design.py assets/skins/src/lamp 1672 340 out.png [state]

The design's images are inlined as data URIs as varnish does. This is a
look at the design alone, not at the real pill window."""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile

MIME = {"png": "image/png", "jpg": "image/jpeg", "jpeg": "image/jpeg", "gif": "image/gif", "svg": "image/svg+xml",
        "webp": "image/webp"}


def inline(directory, markup):
    def replace(m):
        attr, quote, value = m.group(1), m.group(2), m.group(3)
        if not value or value.startswith("#") or value.startswith("data:"):
            return m.group(0)
        path = os.path.join(directory, value)
        data = base64.b64encode(open(path, "rb").read()).decode()
        return f'{attr}{quote}data:{MIME[path.rsplit(".", 1)[1].lower()]};base64,{data}{quote}'
    return re.sub(r'(src=|href=)(["\'])(.*?)\2', replace, markup)


def main():
    directory, w, h, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    state = sys.argv[5] if len(sys.argv) > 5 else "listening"
    markup = inline(directory, open(os.path.join(directory, "design.html")).read())
    css = open(os.path.join(directory, "design.css")).read()
    js = open(os.path.join(directory, "design.js")).read()
    page = f"""<!doctype html><html><head><meta charset="utf-8"><style>
html, body {{ margin: 0; width: 400px; height: 96px; background: #3a3f4a; overflow: hidden; }}
#pd-root {{ position: fixed; left: 0; top: 0; width: 400px; height: 96px; }}
</style><style>{css}</style></head><body><div id="pd-root" data-state="{state}">{markup}</div><script>
const root = document.getElementById("pd-root");
const cw = root.clientWidth, ch = root.clientHeight;
root.style.setProperty("--u", (cw / {w}) + "px");
const el = root.querySelector(".pd-root");
const dh = {h} * (cw / {w});
el.style.top = Math.max(0, (ch - dh) / 2) + "px"; el.style.height = dh + "px"; el.style.bottom = "auto";
const design = new Function("return (" + {json.dumps(js)} + ")")();
if (design.init) design.init({{ root }});
const label = root.querySelector('[data-role="label"]'), time = root.querySelector('[data-role="time"]');
if ({json.dumps(state)} === "busy") {{ label.textContent = "Распознавание…"; }}
else {{ label.textContent = "Слушаю…"; if (time) time.textContent = "0:07"; }}
const hist = []; for (let i = 0; i < 72; i++) hist.push(Math.max(0.04, Math.abs(Math.sin(i / 5)) * 0.8 * (i / 72)));
const canvas = root.querySelector('canvas[data-role="wave"]');
const r = canvas.getBoundingClientRect();
canvas.width = Math.round(r.width * 2); canvas.height = Math.round(r.height * 2);
const running = {json.dumps(state)} === "listening";
const f = {{ w: canvas.width, h: canvas.height, hist, level: hist[71], fl: 0.8, mid: canvas.height / 2,
  amp: Math.max(1, canvas.height / 2 - 3), running, t: 1000 }};
if (design.drawWave) design.drawWave(canvas.getContext("2d"), f);
if (design.onFrame) design.onFrame({{ t: 1000, running, root, fl: 0.8 }});
</script></body></html>"""
    with tempfile.TemporaryDirectory() as tmp:
        html = os.path.join(tmp, "preview.html")
        open(html, "w").write(page)
        subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                        "--force-device-scale-factor=2", "--window-size=400,96", f"--screenshot={os.path.abspath(out)}",
                        "file://" + html], check=True, capture_output=True)


if __name__ == "__main__":
    main()
