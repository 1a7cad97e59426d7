// Composes the known-answer vectors of the PIN hash: Argon2 PHC strings of versions 16 and 19.
//
// Independent of the C++ code and of libargon2: Argon2 from @noble/hashes (a separate
// implementation in JavaScript), checked first against the Argon2id vector published in RFC 9106.
// Base64 without padding is written out below. Run with Node 20 from a folder where
// `npm install @noble/hashes@2.4.0` was done:
//
//     node compose_pin_vectors.mjs > pin_vectors.json
import { argon2d, argon2i, argon2id } from '@noble/hashes/argon2.js';
import { createHash } from 'node:crypto';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const unpadded = (bytes) => Buffer.from(bytes).toString('base64').replace(/=+$/, '');

// RFC 9106 section 5.3 (Argon2id, version 0x13, with secret and associated data).
const rfc = argon2id(new Uint8Array(32).fill(1), new Uint8Array(16).fill(2), {
  t: 3, m: 32, p: 4, dkLen: 32, version: 0x13,
  key: new Uint8Array(8).fill(3), personalization: new Uint8Array(12).fill(4),
});
if (hex(rfc) !== '0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659') {
  throw new Error('the Argon2 implementation does not reproduce RFC 9106');
}

// A fixed, reproducible salt of n bytes.
const salt = (label, n) => createHash('sha256').update(label).digest().subarray(0, n);

const kinds = { argon2id, argon2i, argon2d };
const cases = [
  // The parameters the program writes.
  { name: 'argon2id', v: 19, m: 19456, t: 2, p: 1, salt: 16, out: 32, pin: '1234', writeV: true },
  { name: 'argon2id', v: 16, m: 19456, t: 2, p: 1, salt: 16, out: 32, pin: '482916', writeV: true },
  // No "v=" field: version 19.
  { name: 'argon2id', v: 19, m: 64, t: 3, p: 2, salt: 8, out: 16, pin: '0000', writeV: false },
  { name: 'argon2id', v: 16, m: 256, t: 1, p: 4, salt: 32, out: 64, pin: '1234 ', writeV: true },
  { name: 'argon2id', v: 19, m: 32, t: 2, p: 1, salt: 16, out: 32, pin: '', writeV: true },
  { name: 'argon2i', v: 19, m: 64, t: 2, p: 1, salt: 16, out: 32, pin: '9876', writeV: true },
  { name: 'argon2d', v: 16, m: 64, t: 2, p: 1, salt: 16, out: 32, pin: '9876', writeV: true },
];

const vectors = cases.map((c) => {
  const s = salt(`${c.name}-${c.v}-${c.pin}`, c.salt);
  const hash = kinds[c.name](c.pin, s, { t: c.t, m: c.m, p: c.p, dkLen: c.out, version: c.v === 19 ? 0x13 : 0x10 });
  const version = c.writeV ? `$v=${c.v}` : '';
  return {
    phc: `$${c.name}${version}$m=${c.m},t=${c.t},p=${c.p}$${unpadded(s)}$${unpadded(hash)}`,
    pin: c.pin,
    algorithm: c.name,
    version: c.v,
    memory_kib: c.m,
    passes: c.t,
    lanes: c.p,
    salt_hex: hex(s),
    hash_hex: hex(hash),
  };
});
process.stdout.write(JSON.stringify({ vectors }, null, 2) + '\n');
