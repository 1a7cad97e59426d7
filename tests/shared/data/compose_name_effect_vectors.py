#!/usr/bin/python3
"""Composes the known-answer vectors of the name effect suffix.

Written from the record's rules alone, with the standard library: json with an object_pairs_hook
that refuses repeated keys, struct for single-precision round trips. Run with Debian's python3:

    /usr/bin/python3 compose_name_effect_vectors.py > name_effect_vectors.json

"written": the compact JSON of an effect given in the array form (exact values).
"split": a value, the base before the first marker and the effect read (its compact JSON), or
null where the default effect is the answer.
"""
import json
import random
import struct
import sys

MARKER = ";fx1="
MAX_JSON = 768
STYLES = ["classic", "holographic", "glitch", "frost", "fire", "constellation", "neon_glow",
          "gradient_flow", "metallic_shine", "star_dust"]
KEYS = ["style", "intensity", "seed", "particles", "particle_color", "density", "particle_speed",
        "animated_gradient", "colors", "count", "rotation_speed"]
DEFAULT = {"style": "classic", "intensity": 0.65, "seed": 12345, "particles": False,
           "particle_color": [60, 160, 255], "density": 24, "particle_speed": 1.0,
           "animated_gradient": False,
           "colors": [[42, 139, 224], [218, 88, 96], [255, 180, 60], [62, 180, 198],
                      [150, 90, 220], [42, 139, 224]],
           "count": 3, "rotation_speed": 0.25}
FLOATS = {"intensity", "particle_speed", "rotation_speed"}


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def shortest(x):
    """Digits and decimal exponent of the shortest text that reads back as the float32 x."""
    for p in range(1, 10):
        text = "%.*e" % (p - 1, x)
        if f32(float(text)) == x:
            mantissa, exponent = text.split("e")
            digits = mantissa.replace(".", "").lstrip("-").rstrip("0") or "0"
            return digits, int(exponent)
    raise AssertionError(x)


def float_text(x):
    x = f32(x)
    sign = "-" if struct.pack("<f", x)[3] & 0x80 else ""
    if x == 0:
        return sign + "0.0"
    digits, exponent = shortest(abs(x))
    point = exponent + 1  # digits before the decimal point
    n = len(digits)
    if n <= point <= 13:
        return sign + digits + "0" * (point - n) + ".0"
    if 0 < point <= 13:
        return sign + digits[:point] + "." + digits[point:]
    if -6 < point <= 0:
        return sign + "0." + "0" * -point + digits
    mantissa = digits[0] + ("." + digits[1:] if n > 1 else "")
    return sign + mantissa + "e" + str(point - 1)


def write(effect):
    parts = []
    for key in KEYS:
        v = effect[key]
        if key == "style":
            text = '"' + v + '"'
        elif key in FLOATS:
            text = float_text(v)
        elif isinstance(v, bool):
            text = "true" if v else "false"
        elif key == "particle_color":
            text = "[" + ",".join(str(c) for c in v) + "]"
        elif key == "colors":
            text = "[" + ",".join("[" + ",".join(str(c) for c in e) + "]" for e in v) + "]"
        else:
            text = str(v)
        parts.append('"' + key + '":' + text)
    return "{" + ",".join(parts) + "}"


class Refused(Exception):
    pass


def no_repeats(pairs):
    out = {}
    for k, v in pairs:
        if k in out:
            raise Refused("repeated " + k)
        out[k] = v
    return out


def refuse_constant(name):
    raise Refused(name)


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def field(key, v):
    if key == "style":
        if not isinstance(v, str) or v not in STYLES:
            raise Refused("style")
        return v
    if key in FLOATS:
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise Refused(key)
        try:
            return f32(float(v))
        except OverflowError:
            return float("inf")
    if key in ("particles", "animated_gradient"):
        if not isinstance(v, bool):
            raise Refused(key)
        return v
    if key == "seed":
        if not is_int(v) or not 0 <= v <= 0xFFFFFFFF:
            raise Refused(key)
        return v
    if key in ("density", "count"):
        if not is_int(v) or not 0 <= v <= 255:
            raise Refused(key)
        return v

    def rgb(c):
        if not isinstance(c, list) or len(c) != 3 or not all(is_int(b) and 0 <= b <= 255 for b in c):
            raise Refused(key)
        return list(c)

    if key == "particle_color":
        return rgb(v)
    if not isinstance(v, list) or len(v) != 6:
        raise Refused(key)
    return [rgb(c) for c in v]


def read(text):
    value = json.loads(text, object_pairs_hook=no_repeats, parse_constant=refuse_constant)
    effect = dict(DEFAULT)
    if isinstance(value, list):
        if len(value) > len(KEYS):
            raise Refused("length")
        for key, v in zip(KEYS, value):
            effect[key] = field(key, v)
        return effect
    if not isinstance(value, dict):
        raise Refused("kind")
    for key, v in value.items():
        if key not in KEYS:
            raise Refused("unknown " + key)
        effect[key] = field(key, v)
    return effect


def within(x, low, high):
    return x == x and abs(x) != float("inf") and f32(low) <= x <= f32(high)


def valid(e):
    return (within(e["intensity"], 0.0, 1.0) and 1 <= e["density"] <= 80 and 2 <= e["count"] <= 6
            and within(e["particle_speed"], 0.1, 4.0) and within(e["rotation_speed"], 0.02, 2.0))


def active(e):
    return e["particles"] or e["animated_gradient"] or e["style"] != "classic"


def split(value):
    at = value.find(MARKER)
    if at < 0:
        return value, None
    base, text = value[:at], value[at + len(MARKER):]
    if len(text.encode()) > MAX_JSON:
        return base, None
    try:
        effect = read(text)
    except (Refused, ValueError):
        return base, None
    if not valid(effect):
        return base, None
    return base, write(effect)


def random_float(rng, low, high):
    if rng.random() < 0.5:  # a short decimal, as a person picks it
        while True:
            x = f32(round(rng.uniform(low, high), rng.randint(1, 3)))
            if within(x, low, high):
                return x
    while True:  # any single-precision value in range
        x = f32(rng.uniform(low, high))
        if within(x, low, high):
            return x


def random_effect(rng):
    e = {"style": rng.choice(STYLES),
         "intensity": random_float(rng, 0.0, 1.0),
         "seed": rng.choice([0, 5, 65526, 0xFFFFFFFF, rng.randint(0, 0xFFFFFFFF)]),
         "particles": rng.random() < 0.5,
         "particle_color": [rng.randint(0, 255) for _ in range(3)],
         "density": rng.randint(1, 80),
         "particle_speed": random_float(rng, 0.1, 4.0),
         "animated_gradient": rng.random() < 0.5,
         "colors": [[rng.randint(0, 255) for _ in range(3)] for _ in range(6)],
         "count": rng.randint(2, 6),
         "rotation_speed": random_float(rng, 0.02, 2.0)}
    if not active(e):
        e["particles"] = True
    return e


def array_form(e):
    # repr of a float32 held in a double is exact, so the reader gets the very value back.
    return json.dumps([e[k] for k in KEYS], separators=(",", ":"))


def main():
    rng = random.Random(20261219)
    written = []
    for _ in range(80):
        e = random_effect(rng)
        written.append({"input": array_form(e), "written": write(e)})
    for x in (1.0, 0.65, 0.02, 2.0, 4.0, 0.1, 0.0, 1e-7, 1e-5, 123456789.0, 1e13, 1e14, 3.4e38,
              -0.0, 0.3):
        e = dict(DEFAULT, style="fire", intensity=f32(x))
        written.append({"input": array_form(e), "written": write(e)})

    def obj(**fields):
        return json.dumps(fields, separators=(",", ":"))

    values = ["#FF8800", "#FF8800;fx1=", "#FF8800;fx1={}", "v;fx1= {} ", "v;fx1=[]",
              "v;fx1=" + obj(style="fire"), "v;fx1=" + obj(style="Fire"),
              "v;fx1=" + obj(style="fire", extra=1),
              'v;fx1={"style":"fire","style":"fire"}',
              'v;fx1={"style":"fire"} x', 'v;fx1={"style":"fire"};fx1={"style":"glitch"}',
              'v;fx1={"style":"fire"}\n\t ', ' #112233  ;fx1={"style":"fire","particles":true}',
              'v;fx1=["fire",0.5]', 'v;fx1=["fire",0.5,1,true,[1,2,3],5,1.0,false,'
              '[[1,2,3],[1,2,3],[1,2,3],[1,2,3],[1,2,3],[1,2,3]],2,0.5,7]',
              'v;fx1={"intensity":NaN}', 'v;fx1={"intensity":Infinity}',
              'v;fx1={"intensity":1e39}', 'v;fx1={"intensity":-0.0,"style":"frost"}',
              'v;fx1={"density":5.0}', 'v;fx1={"density":-1}', 'v;fx1={"density":true}',
              'v;fx1={"density":1e1}', 'v;fx1={"seed":4294967295,"style":"glitch"}',
              'v;fx1={"seed":4294967296}', 'v;fx1={"particles":1}', 'v;fx1={"particle_color":[1,2]}',
              'v;fx1={"particle_color":[1,2,256]}', 'v;fx1={"colors":[[1,2,3]]}',
              'v;fx1={"colors":[[1,2,3],[1,2,3],[1,2,3],[1,2,3],[1,2,3],[1,2]]}',
              'v;fx1={"style":null}', 'v;fx1={"intensity":"0.5"}', 'v;fx1="fire"',
              'v;fx1={"style":"fire","intensity":0.1e1}', "#FF8800;fx1=" + obj(style="neon_glow")]
    for key, bad, good in (("density", [0, 81], [1, 80]), ("count", [1, 7], [2, 6]),
                           ("intensity", [1.5, -0.01, 1.0000001], [0.0, 1.0]),
                           ("particle_speed", [0.05, 4.01, 0.099999], [0.1, 4.0]),
                           ("rotation_speed", [2.5, 0.01, 2.0000002], [0.02, 2.0])):
        for v in bad + good:
            values.append("v;fx1=" + json.dumps({"style": "star_dust", key: v},
                                                separators=(",", ":")))
    core = '{"style":"glitch"}'
    values.append("v;fx1=" + core + " " * (MAX_JSON - len(core)))
    values.append("v;fx1=" + core + " " * (MAX_JSON + 1 - len(core)))
    values.append("v;fx1=" + '{"style":"glitch","seed":' + "0" * 20 + "}")
    values.append("é;fx1=" + obj(style="holographic"))
    split_vectors = []
    for value in values:
        base, effect = split(value)
        split_vectors.append({"value": value, "base": base, "effect": effect})
    json.dump({"written": written, "split": split_vectors}, sys.stdout, indent=1,
              ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
