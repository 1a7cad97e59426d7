#!/usr/bin/env python3
"""Known answers for the avatar crop's Lanczos-3 scaling: a step edge (dark left half, light
right half, one row) resampled to other widths. Written without the program's code: the usual
separable Lanczos-3 with pixel centres at i + 0.5, the kernel widened by the scale factor when
shrinking, taps outside the picture left out and the rest renormalised, results rounded and
clamped to 0..255.

Run: python3 lanczos_known_answers.py > lanczos_step_edge.txt
"""
import math

LOBES = 3


def sinc(x):
    if x == 0:
        return 1.0
    return math.sin(math.pi * x) / (math.pi * x)


def kernel(x):
    return sinc(x) * sinc(x / LOBES) if abs(x) < LOBES else 0.0


def resample(row, width):
    scale = len(row) / width
    widen = max(1.0, scale)
    out = []
    for i in range(width):
        centre = (i + 0.5) * scale
        weights = [(s, kernel((s + 0.5 - centre) / widen)) for s in range(len(row))]
        total = sum(w for _, w in weights)
        value = sum(row[s] * w for s, w in weights) / total
        out.append(min(255, max(0, int(math.floor(value + 0.5)))))
    return out


CASES = [(8, 20, 30, 220), (40, 12, 10, 250), (16, 16, 0, 255), (9, 31, 64, 192)]

for source, target, dark, light in CASES:
    row = [dark if x < source // 2 else light for x in range(source)]
    print(source, target, dark, light, ":", " ".join(str(v) for v in resample(row, target)))
