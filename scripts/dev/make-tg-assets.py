#!/usr/bin/env python3
"""Writes the Telegram screen's own pictures into assets/images/:
tgbg.jpeg (the message pane's background: a soft gradient with faint doodles, drawn with
ImageMagick) and lottie1.json / lottie5.json (the side drawer's backdrop: rising bubbles and
a row of bouncing dots). Every keyframe carries "s" and "e", which Qt Lottie 6.4 needs.
Usage: scripts/dev/make-tg-assets.py (needs python3 and ImageMagick's convert)."""
import json
import math
import os
import random
import subprocess

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
out = os.path.join(root, "assets", "images")
rnd = random.Random(17)

# ---- background picture
W = H = 900
draw = []
for _ in range(70):
    x, y = rnd.randrange(W), rnd.randrange(H)
    kind = rnd.randrange(3)
    if kind == 0:    # ring
        r = rnd.randrange(6, 16)
        draw.append(f"fill none stroke rgba(255,255,255,0.45) stroke-width 2 circle {x},{y} {x + r},{y}")
    elif kind == 1:  # paper plane
        s = rnd.randrange(10, 22)
        a = rnd.uniform(0, 2 * math.pi)
        pts = [(0, -s), (s * 0.8, s * 0.7), (0, s * 0.3), (-s * 0.8, s * 0.7)]
        rot = [(x + px * math.cos(a) - py * math.sin(a), y + px * math.sin(a) + py * math.cos(a)) for px, py in pts]
        draw.append("fill rgba(255,255,255,0.35) stroke none polygon " + " ".join(f"{px:.0f},{py:.0f}" for px, py in rot))
    else:            # dot
        r = rnd.randrange(2, 5)
        draw.append(f"fill rgba(255,255,255,0.5) stroke none circle {x},{y} {x + r},{y}")
cmd = ["convert", "-size", "1500x1500", "gradient:#BFDDB8-#E6EBC2", "-rotate", "-20", "+repage", "-gravity", "center",
       "-crop", f"{W}x{H}+0+0", "+repage", "-gravity", "NorthWest"]
for d in draw:
    cmd += ["-draw", d]
cmd += ["-quality", "82", os.path.join(out, "tgbg.jpeg")]
subprocess.run(cmd, check=True)


# ---- animations
def static(v):
    return {"a": 0, "k": v}


def animated(frames):
    """frames: [(t, value)], the last one holds; each keyframe gets "s" and "e"."""
    keys = []
    ease = {"i": {"x": [0.45], "y": [1]}, "o": {"x": [0.55], "y": [0]}}
    for i, (t, v) in enumerate(frames):
        nxt = frames[i + 1][1] if i + 1 < len(frames) else v
        keys.append(dict({"t": t, "s": v, "e": nxt}, **ease))
    return {"a": 1, "k": keys}


def layer(index, name, position, opacity, shape, fr_out):
    return {
        "ddd": 0, "ind": index, "ty": 4, "nm": name, "sr": 1, "ao": 0, "bm": 0,
        "ks": {"o": opacity, "r": static(0), "p": position, "a": static([0, 0, 0]), "s": static([100, 100, 100])},
        "shapes": [{"ty": "gr", "nm": name, "it": shape + [{
            "ty": "tr", "p": static([0, 0]), "a": static([0, 0]), "s": static([100, 100]),
            "r": static(0), "o": static(100)}]}],
        "ip": 0, "op": fr_out, "st": 0,
    }


def ellipse(size, rgba):
    return [{"ty": "el", "d": 1, "p": static([0, 0]), "s": static([size, size])},
            {"ty": "fl", "c": static(rgba[:3] + [1]), "o": static(rgba[3]), "r": 1}]


def animation(name, w, h, frames, layers):
    return {"v": "5.5.2", "fr": 30, "ip": 0, "op": frames, "w": w, "h": h, "nm": name, "ddd": 0,
            "assets": [], "layers": layers}


# Bubbles rising from the bottom edge and fading, staggered.
blue = [0.26, 0.65, 0.96]
bubbles = []
for i in range(7):
    x = 20 + i * 46 + rnd.randrange(-8, 8)
    start = rnd.randrange(0, 50)
    size = rnd.randrange(10, 26)
    bubbles.append(layer(i + 1, f"bubble{i}",
                         animated([(start, [x, 170, 0]), (start + 70, [x + rnd.randrange(-14, 14), 20, 0]),
                                   (start + 71, [x, 170, 0])]),
                         animated([(start, [0]), (start + 15, [70]), (start + 70, [0]), (start + 71, [0])]),
                         ellipse(size, blue + [60]), 120))
with open(os.path.join(out, "lottie1.json"), "w") as f:
    json.dump(animation("bubbles", 320, 160, 120, bubbles), f, separators=(",", ":"))

# Dots bouncing one after another, like a wave.
dots = []
for i in range(8):
    x = 30 + i * 37
    t0 = i * 6
    dots.append(layer(i + 1, f"dot{i}",
                      animated([(0, [x, 60, 0]), (t0, [x, 60, 0]), (t0 + 15, [x, 30, 0]), (t0 + 30, [x, 60, 0]),
                                (90, [x, 60, 0])]),
                      static(100), ellipse(12, [0.55, 0.75, 0.95, 55]), 90))
with open(os.path.join(out, "lottie5.json"), "w") as f:
    json.dump(animation("wave", 320, 80, 90, dots), f, separators=(",", ":"))
print("wrote tgbg.jpeg, lottie1.json, lottie5.json")
