#!/bin/sh
# Makes the update-signature test vectors with OpenSSL alone, so the code under test never vouches
# for its own answers. The keys here are for tests only: never build a release with them.
# Run from this folder; it rewrites every file it makes.
set -eu
cd "$(dirname "$0")"

openssl genpkey -algorithm ed25519 -out test-key.pem
openssl genpkey -algorithm ed25519 -out other-key.pem
der_key() { openssl pkey -in "$1" -pubout -outform DER | base64 -w0; }
der_key test-key.pem > test-public-key.txt
der_key other-key.pem > other-public-key.txt
# The raw form: the last 32 bytes of the 44-byte DER form.
openssl pkey -in test-key.pem -pubout -outform DER | tail -c 32 | base64 -w0 > test-public-key-raw.txt

# A package of fixed bytes (no randomness needed: only the signatures vary per run).
i=0
: > package.AppImage
while [ $i -lt 300 ]; do printf 'velmora test package line %04d\n' $i >> package.AppImage; i=$((i+1)); done

openssl dgst -sha256 -binary package.AppImage > package.digest
od -An -v -tx1 package.digest | tr -d ' \n' > package.sha256
dev_installer() {
  printf '#!/bin/sh\n# The development release installs nothing.\nexit 0\n' > dev-installer.run
  openssl dgst -sha256 -binary dev-installer.run > dev-installer.digest
  od -An -v -tx1 dev-installer.digest | tr -d ' \n' > dev-installer.sha256
  sign test-key.pem dev-installer.digest > dev-installer.sig
  rm dev-installer.digest
}
sign() { openssl pkeyutl -sign -rawin -inkey "$1" -in "$2" | base64 -w0; }
sign test-key.pem package.digest > package.sig
sign other-key.pem package.digest > package.other.sig
# The signature over the digest's hex text instead of its bytes: a wrong form, refused.
sign test-key.pem package.sha256 > package.hex.sig
rm package.digest

# The development server's release: an installer that installs nothing, so the program that
# installs it starts again as it was.
dev_installer

for f in package.sig package.other.sig package.hex.sig dev-installer.sig; do
  test "$(base64 -d "$f" | wc -c)" -eq 64
done
test "$(wc -c < test-public-key.txt)" -eq 60
