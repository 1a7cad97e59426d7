#!/usr/bin/env python3
"""Makes the signed game registry test vectors with OpenSSL and the Python standard library, so
the code under test never vouches for its own answers. The keys here are for tests only: never
build a release with them. Run from anywhere; it rewrites every file it makes in its own folder.
"""
import base64
import hashlib
import json
import os
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
os.chdir(here)

LABEL = b"velmora:game-registry:v0001"
assert len(LABEL) == 27
# The group order of Ed25519; S + L is the same signature in a form strict verifiers refuse.
L = 2**252 + 27742317777372353535851937790883648493


def run(*args, data=None):
    return subprocess.run(args, input=data, check=True, capture_output=True).stdout


for name in ("test-key.pem", "other-key.pem"):
    run("openssl", "genpkey", "-algorithm", "ed25519", "-out", name)


def public_der(pem):
    return run("openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER")


def write(name, text):
    with open(name, "w") as f:
        f.write(text)


test_der = public_der("test-key.pem")
assert len(test_der) == 44
write("test-public-key.txt", base64.b64encode(test_der).decode())
write("other-public-key.txt", base64.b64encode(public_der("other-key.pem")).decode())
# The identity point: a valid encoding of a small-order point, never a key.
write("identity-public-key.txt", base64.b64encode(test_der[:12] + b"\x01" + bytes(31)).decode())


def sign(pem, message):
    with tempfile.NamedTemporaryFile() as f:
        f.write(message)
        f.flush()
        signature = run("openssl", "pkeyutl", "-sign", "-rawin", "-inkey", pem, "-in", f.name)
    assert len(signature) == 64
    return signature


def envelope(payload_bytes, signature):
    return json.dumps({"payload": base64.b64encode(payload_bytes).decode(),
                       "signature": base64.b64encode(signature).decode()})


def signed(name, registry, pem="test-key.pem", message=None):
    payload = json.dumps(registry, ensure_ascii=False).encode()
    signature = sign(pem, LABEL + b"\x00" + payload if message is None else message(payload))
    write(name, envelope(payload, signature))
    return payload, signature


ring = {"id": "elden_ring", "name": "Elden Ring", "executables": ["eldenring.exe"],
        "folders": ["eldenring"], "steam": "1245620", "artwork_png": "iVBORw0KGgo="}
pocket = {"id": "pocket_game", "name": "Pocket Game", "executables": [], "folders": [],
          "artwork_png": "cG9ja2V0",
          "android_packages": ["com.example.pocket"]}
boxed = {"id": "box_game", "name": "Box Game", "executables": [], "folders": [], "steam": "",
         "windows_packages": ["Maker.BoxGame_8wekyb3d8bbwe"]}

payload, signature = signed("good.json", {"revision": 5, "games": [ring, pocket, boxed]})
signed("good-same-revision.json", {"revision": 5, "games": [ring]})
signed("good-newer.json", {"revision": 6, "games": [boxed]})
signed("empty-revision-1.json", {"revision": 1, "games": []})
signed("payload-only.json", {"revision": 5, "games": [ring]}, message=lambda p: p)
signed("other-key.json", {"revision": 5, "games": [ring]}, pem="other-key.pem")
signed("revision-0.json", {"revision": 0, "games": [ring]})

s = int.from_bytes(signature[32:], "little") + L
write("non-canonical.json", envelope(payload, signature[:32] + s.to_bytes(32, "little")))

def with_entry(**change):
    entry = dict(ring)
    entry.update(change)
    return {"revision": 7, "games": [entry]}

signed("upper-case-executable.json", with_entry(executables=["Foo.exe"]))
signed("folder-dot-dot.json", with_entry(folders=[".."]))
signed("folder-with-dash.json", with_entry(folders=["a-b"]))
signed("executables-without-folders.json", with_entry(folders=[]))
signed("unknown-entry-key.json", with_entry(icon="x"))
signed("duplicate-id.json", {"revision": 7, "games": [ring, dict(ring, name="Again")]})

write("pocket-artwork-id.txt",
      "android_" + hashlib.sha256(b"com.example.pocket").hexdigest())
