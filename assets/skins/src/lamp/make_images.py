#!/usr/bin/python3
"""Draws the images of the pill design "lamp" (a valve radio of walnut and
brass) into img/: the cabinet, the valve and the volume knob. The design is
1672x340 in its own pixels; the images are drawn at half that scale, which is
still sharper than the pill window shows them. Deterministic: the same
images on every run (fixed random seed). Needs python3-pil."""
import math
import os
import random

from PIL import Image, ImageChops, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "img")
S = 0.5  # drawing scale: natural design pixels -> image pixels
W, H = int(1672 * S), int(340 * S)
rng = random.Random(1672340)


def px(v):
    return int(round(v * S))


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def vertical_gradient(size, stops):
    w, h = size
    img = Image.new("RGBA", size)
    d = ImageDraw.Draw(img, "RGBA")
    for y in range(h):
        t = y / max(1, h - 1)
        for i in range(len(stops) - 1):
            t0, c0 = stops[i]
            t1, c1 = stops[i + 1]
            if t0 <= t <= t1:
                d.line([(0, y), (w, y)], fill=lerp(c0, c1, (t - t0) / max(1e-6, t1 - t0)))
                break
    return img


def rounded_mask(size, radius, inset=0):
    m = Image.new("L", size, 0)
    ImageDraw.Draw(m).rounded_rectangle([inset, inset, size[0] - 1 - inset, size[1] - 1 - inset], radius, fill=255)
    return m


def walnut(size):
    """Walnut veneer: dark warm brown with wavy grain lines."""
    w, h = size
    img = Image.new("RGB", size, (92, 52, 30))
    d = ImageDraw.Draw(img, "RGBA")  # on an RGB image, blends what it draws
    for _ in range(260):
        y0 = rng.uniform(-20, h + 20)
        amp = rng.uniform(1.5, 6.0)
        freq = rng.uniform(0.004, 0.012)
        phase = rng.uniform(0, math.tau)
        shade = rng.choice([(62, 32, 16), (74, 40, 20), (112, 64, 34), (54, 28, 14), (96, 54, 28)])
        alpha = rng.randint(50, 130)
        width = rng.choice([1, 1, 1, 2])
        pts = [(x, y0 + amp * math.sin(x * freq + phase) + 2.5 * math.sin(x * freq * 3.1 + phase * 2))
               for x in range(0, w + 8, 8)]
        d.line(pts, fill=shade + (alpha,), width=width)
    img = img.filter(ImageFilter.GaussianBlur(0.6)).convert("RGBA")
    shine = vertical_gradient(size, [(0, (255, 220, 170, 60)), (0.35, (255, 220, 170, 0)),
                                     (0.8, (0, 0, 0, 0)), (1, (0, 0, 0, 90))])
    return Image.alpha_composite(img, shine)


def brass(size, radius):
    img = vertical_gradient(size, [(0, (250, 226, 160, 255)), (0.25, (214, 168, 84, 255)),
                                   (0.55, (160, 112, 44, 255)), (0.8, (205, 160, 80, 255)), (1, (120, 80, 30, 255))])
    img.putalpha(rounded_mask(size, radius))
    return img


def glow(size, center, radius, color, strength=1.0):
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    cx, cy = center
    for i in range(24, 0, -1):
        r = radius * i / 24
        a = int(255 * strength * (1 - i / 24) ** 1.6)
        d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=color + (a,))
    return layer.filter(ImageFilter.GaussianBlur(radius / 6))


def cabinet():
    img = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    radius = px(150)
    # Brass rim, then the walnut body inside it.
    img.alpha_composite(brass((W, H), radius))
    inset = px(14)
    body = walnut((W - 2 * inset, H - 2 * inset))
    body.putalpha(ImageChops.multiply(body.getchannel("A"), rounded_mask(body.size, radius - inset)))
    img.alpha_composite(body, (inset, inset))
    d = ImageDraw.Draw(img, "RGBA")

    # The valve's recess at the left: a dark hollow with a brass ring.
    vx0, vy0, vx1, vy1 = px(58), px(46), px(238), px(294)
    d.rounded_rectangle([vx0 - px(8), vy0 - px(8), vx1 + px(8), vy1 + px(8)], px(80), fill=(196, 150, 72, 255))
    d.rounded_rectangle([vx0, vy0, vx1, vy1], px(74), fill=(24, 14, 10, 255))
    img.alpha_composite(glow((W, H), ((vx0 + vx1) / 2, (vy0 + vy1) / 2 + px(30)), px(120), (255, 130, 40), 0.55))

    # The tuning dial: amber backlit glass with a brass frame and scale marks.
    dx0, dy0, dx1, dy1 = px(276), px(56), px(1010), px(284)
    frame = brass((dx1 - dx0 + px(20), dy1 - dy0 + px(20)), px(40))
    img.alpha_composite(frame, (dx0 - px(10), dy0 - px(10)))
    glass = vertical_gradient((dx1 - dx0, dy1 - dy0), [(0, (255, 214, 140, 255)), (0.5, (246, 186, 98, 255)),
                                                      (1, (214, 140, 62, 255))])
    glass = glass.convert("RGB")
    gd = ImageDraw.Draw(glass, "RGBA")
    gw, gh = glass.size
    for i in range(0, 41):
        x = px(24) + (gw - 2 * px(24)) * i / 40
        tall = i % 5 == 0
        gd.line([(x, gh - px(14)), (x, gh - px(14) - (px(26) if tall else px(13)))],
                fill=(92, 46, 18, 200 if tall else 140), width=2 if tall else 1)
    gd.line([(px(24), gh - px(14)), (gw - px(24), gh - px(14))], fill=(92, 46, 18, 170), width=1)
    glass = glass.convert("RGBA")
    hot = glow(glass.size, (gw * 0.45, gh * 0.45), gw * 0.55, (255, 246, 210), 0.45)
    glass = Image.alpha_composite(glass, hot)
    glass.putalpha(rounded_mask(glass.size, px(32)))
    img.alpha_composite(glass, (dx0, dy0))

    # The magic-eye screen for the level waveform: dark green glass.
    sx0, sy0, sx1, sy1 = px(1044), px(70), px(1384), px(270)
    d.rounded_rectangle([sx0 - px(10), sy0 - px(10), sx1 + px(10), sy1 + px(10)], px(50), fill=(196, 150, 72, 255))
    screen = vertical_gradient((sx1 - sx0, sy1 - sy0), [(0, (18, 34, 24, 255)), (1, (6, 14, 10, 255))])
    screen.alpha_composite(glow(screen.size, (screen.size[0] / 2, screen.size[1] / 2), screen.size[0] * 0.5,
                                (90, 200, 120), 0.18))
    screen.putalpha(rounded_mask(screen.size, px(42)))
    img.alpha_composite(screen, (sx0, sy0))

    # Speaker cloth between the screen and the knob, a woven golden texture.
    cx0, cy0, cx1, cy1 = px(1404), px(80), px(1480), px(260)
    cloth = Image.new("RGB", (cx1 - cx0, cy1 - cy0), (150, 110, 60))
    cd = ImageDraw.Draw(cloth, "RGBA")
    for y in range(0, cloth.size[1], 3):
        cd.line([(0, y), (cloth.size[0], y)], fill=(120, 84, 44, 255))
    for x in range(0, cloth.size[0], 3):
        cd.line([(x, 0), (x, cloth.size[1])], fill=(176, 134, 78, 160))
    cloth = cloth.convert("RGBA")
    cloth.putalpha(rounded_mask(cloth.size, px(18)))
    img.alpha_composite(cloth, (cx0, cy0))

    # A dark line where the wood meets the rim.
    d.rounded_rectangle([inset, inset, W - 1 - inset, H - 1 - inset], radius - inset, outline=(60, 30, 14, 160), width=2)
    return img


def valve():
    w, h = px(150), px(240)
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img, "RGBA")
    # Bakelite base.
    d.rounded_rectangle([px(20), h - px(46), w - px(20), h - px(4)], px(10), fill=(40, 26, 20, 255))
    d.line([(px(26), h - px(40)), (w - px(26), h - px(40))], fill=(90, 60, 40, 255), width=2)
    # Glass envelope with a dome.
    glass = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    gd = ImageDraw.Draw(glass, "RGBA")
    gd.rounded_rectangle([px(18), px(10), w - px(18), h - px(40)], px(56), fill=(200, 210, 220, 70),
                         outline=(230, 236, 240, 150), width=2)
    img.alpha_composite(glass)
    # Plates and grid inside.
    d.rectangle([px(46), px(70), w - px(46), h - px(62)], fill=(70, 70, 76, 255))
    d.rectangle([px(54), px(80), w - px(54), h - px(72)], fill=(110, 110, 118, 255))
    for y in range(px(84), h - px(74), 4):
        d.line([(px(50), y), (w - px(50), y)], fill=(150, 150, 160, 180))
    # The filament's orange heart.
    img.alpha_composite(glow((w, h), (w / 2, px(150)), px(60), (255, 120, 30), 0.9))
    d.line([(w / 2, px(96)), (w / 2, px(176))], fill=(255, 200, 120, 255), width=2)
    # A glint on the glass.
    d.line([(px(34), px(50)), (px(34), px(150))], fill=(255, 255, 255, 110), width=2)
    return img


def knob():
    size = px(200)
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img, "RGBA")
    c = size / 2
    # Brass ring with knurling.
    d.ellipse([2, 2, size - 3, size - 3], fill=(180, 134, 60, 255))
    for i in range(72):
        a = math.tau * i / 72
        r0, r1 = c - 3, c - px(14)
        d.line([(c + r0 * math.cos(a), c + r0 * math.sin(a)), (c + r1 * math.cos(a), c + r1 * math.sin(a))],
               fill=(120, 84, 34, 255), width=1)
    # Bakelite cap with a soft highlight.
    cap = vertical_gradient((size, size), [(0, (86, 50, 32, 255)), (1, (30, 16, 10, 255))])
    mask = Image.new("L", (size, size), 0)
    ImageDraw.Draw(mask).ellipse([px(18), px(18), size - px(18), size - px(18)], fill=255)
    cap.putalpha(mask)
    img.alpha_composite(cap)
    img.alpha_composite(glow((size, size), (c * 0.8, c * 0.7), c * 0.6, (255, 210, 160), 0.25))
    # The pointer line.
    d = ImageDraw.Draw(img, "RGBA")
    d.line([(c, px(30)), (c, c - px(10))], fill=(236, 206, 150, 255), width=3)
    return img


def save(img, name):
    path = os.path.join(OUT, name)
    img.save(path, optimize=True)
    return path


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, image in (("cabinet.png", cabinet()), ("valve.png", valve()), ("knob.png", knob())):
        path = save(image, name)
        print(f"{path}: {os.path.getsize(path)} bytes")
