#!/usr/bin/python3
"""Composes the known answers of the poll cards' shuffle.

SipHash-1-3 (one compression round, three finalisation rounds) with both keys 0, written from
the SipHash paper alone with the standard library. Run with Debian's python3:

    /usr/bin/python3 compose_poll_shuffle_vectors.py > poll_shuffle_vectors.json

"hashes": hex of a message of bytes 0, 1, ..., n-1 for n in 0..63 and the 64-bit hash.
"keys": the shuffle key of option i of a card: the account as an optional signed 64-bit value
(8 bytes 0 when absent; else 8 bytes of 1 and the id, both little-endian), the card key's UTF-8
bytes and 0xFF, then i as 8 bytes little-endian.
"orders": the options' display order, sorted by (key, index).
"""
import json
import struct
import sys

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def sipround(v):
    v0, v1, v2, v3 = v
    v0 = (v0 + v1) & MASK
    v1 = rotl(v1, 13) ^ v0
    v0 = rotl(v0, 32)
    v2 = (v2 + v3) & MASK
    v3 = rotl(v3, 16) ^ v2
    v0 = (v0 + v3) & MASK
    v3 = rotl(v3, 21) ^ v0
    v2 = (v2 + v1) & MASK
    v1 = rotl(v1, 17) ^ v2
    v2 = rotl(v2, 32)
    return [v0, v1, v2, v3]


def siphash13(data, k0=0, k1=0):
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D,
         k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]
    length = len(data)
    tail = length % 8
    for off in range(0, length - tail, 8):
        m = struct.unpack("<Q", data[off:off + 8])[0]
        v[3] ^= m
        v = sipround(v)
        v[0] ^= m
    last = ((length & 0xFF) << 56)
    for j, byte in enumerate(data[length - tail:]):
        last |= byte << (8 * j)
    v[3] ^= last
    v = sipround(v)
    v[0] ^= last
    v[2] ^= 0xFF
    for _ in range(3):
        v = sipround(v)
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def shuffle_key(account, card_key, index):
    data = struct.pack("<Q", 0) if account is None else struct.pack("<Qq", 1, account)
    data += card_key.encode("utf-8") + b"\xff" + struct.pack("<Q", index)
    return siphash13(data)


def order(account, card_key, count):
    return sorted(range(count), key=lambda i: (shuffle_key(account, card_key, i), i))


CARDS = [(None, "m-1", 4), (1, "m-1", 4), (2, "m-1", 4), (1, "m-2", 12), (-7, "сообщение", 6),
         (9223372036854775807, "", 3), (1, "m-1", 1)]

out = {
    "hashes": [{"bytes": bytes(range(n)).hex(), "hash": "%016x" % siphash13(bytes(range(n)))}
               for n in range(64)],
    "keys": [{"account": a, "card": c, "index": i, "key": "%016x" % shuffle_key(a, c, i)}
             for a, c, n in CARDS for i in range(n)],
    "orders": [{"account": a, "card": c, "count": n, "order": order(a, c, n) if n != 1 else [0]}
               for a, c, n in CARDS],
}
json.dump(out, sys.stdout, indent=1, ensure_ascii=False)
sys.stdout.write("\n")
