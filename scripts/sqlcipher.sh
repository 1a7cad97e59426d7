#!/usr/bin/env bash
# The SQLCipher the store links: Debian's 4.6.1 source (the orig tarball, checked against its
# pinned hash before anything of it runs), compiled as one amalgamation with Debian's options plus
# OMIT_MEMLOCK and MEMSYS5 and two changes of its own code for speed (the wipe of freed memory, and
# the OpenSSL calls of a page's encryption), into a folder outside the clone that every later run
# and every worktree reuses. The folder's name carries this script's own hash, so a change of version or
# options builds a new folder and never mixes with an old one.
#
#   scripts/sqlcipher.sh prefix   prints the folder (cmake/VelmoraDependencies.cmake computes the
#                                 same name: the first 16 hex digits of this file's SHA-256)
#   scripts/sqlcipher.sh build    builds it unless it is there; safe to run again
set -euo pipefail

version=4.6.1
tarball=sqlcipher_${version}.orig.tar.gz
sha256=d8f9afcbc2f4b55e316ca4ada4425daf3d0b4aab25f45e11a802ae422b9f53a3
url=http://deb.debian.org/debian/pool/main/s/sqlcipher/${tarball}

cache_root=${VELMORA_SQLCIPHER_CACHE:-/var/cache/velmora-sqlcipher}
key=$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)
prefix=${cache_root}/${key}

# debian/rules of the 4.6.1-2 source package: its CFLAGS and what its configure options turn on
# (--enable-threadsafe, --enable-tempstore, --enable-fts4, --enable-fts5; --enable-json is built
# in and loadable extensions stay available). Then the two of our own: no mlock per allocation
# (the store locks its one heap once) and the memsys5 allocator for that heap.
features=(
  -DSQLITE_HAS_CODEC -DSQLCIPHER_CRYPTO_OPENSSL -DSQLITE_OS_UNIX=1 -DNDEBUG
  -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DHAVE_USLEEP=1
  -DSQLITE_THREADSAFE=1 -DSQLITE_TEMP_STORE=2 -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5
  -DSQLITE_ENABLE_MATH_FUNCTIONS
  -DOMIT_MEMLOCK -DSQLITE_ENABLE_MEMSYS5
)
# Debian's hardened build flags (dpkg-buildflags with hardening=+all), position independent for
# the program's PIE executables.
cflags=(
  -g -O2 -fPIC -fno-strict-aliasing -fstack-protector-strong -fstack-clash-protection
  -fcf-protection -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security
)

case "${1:-build}" in
  prefix) echo "${prefix}"; exit 0 ;;
  build) ;;
  *) echo "usage: $0 [prefix|build]" >&2; exit 2 ;;
esac

if [ -f "${prefix}/lib/libsqlcipher.a" ] && [ -f "${prefix}/include/sqlcipher/sqlite3.h" ]; then
  exit 0
fi

mkdir -p "${cache_root}"
work=$(mktemp -d "${cache_root}/.build-XXXXXX")
trap 'rm -rf "${work}"' EXIT
trap 'exit 1' INT TERM

echo "sqlcipher: building ${version} into ${prefix} (once)" >&2
curl --fail --location --silent --show-error --retry 3 --output "${work}/${tarball}" "${url}"
echo "${sha256}  ${work}/${tarball}" | sha256sum --check --quiet
tar -xzf "${work}/${tarball}" -C "${work}"
source_dir=${work}/sqlcipher-${version}

# Memory security wipes every freed block with sqlcipher_memset, a loop storing one byte at a time
# through a volatile counter: wiping a freed 8 KiB page took longer than decrypting it, and was
# half of an open. The same bytes are cleared by one memset that an empty asm statement keeps the
# compiler from dropping.
perl -0pi -e 's#(void\* sqlcipher_memset\(void \*v, unsigned char value, sqlite_uint64 len\) \{\n)'\
'.*?\n\}\n#$1  if (v == NULL) return v;\n  sqlcipher_log(SQLCIPHER_LOG_TRACE, SQLCIPHER_LOG_MEMORY, '\
'"sqlcipher_memset: setting %p[0-%llu]=%d)", v, len, value);\n  memset(v, value, (size_t)len);\n'\
'  __asm__ __volatile__("" : : "r"(v) : "memory");\n  return v;\n}\n#s' "${source_dir}/src/sqlcipher.c"
grep -q '__asm__ __volatile__("" : : "r"(v) : "memory");' "${source_dir}/src/sqlcipher.c" ||
  { echo "sqlcipher: the wipe could not be replaced" >&2; exit 1; }

# The OpenSSL provider of a page's encryption: the cipher and the HMAC fetched once instead of
# looked up by name for every page, and the random bytes of a page's IV taken from a pool instead
# of one DRBG round each. The stored format is unchanged.
patch --quiet -p1 -d "${source_dir}" <<'PATCH'
--- a/src/crypto_openssl.c
+++ b/src/crypto_openssl.c
@@ -39,6 +39,7 @@
 #include <openssl/objects.h> /* amalgamator: dontcache */
 #include <openssl/hmac.h> /* amalgamator: dontcache */
 #include <openssl/err.h> /* amalgamator: dontcache */
+#include <pthread.h> /* amalgamator: dontcache */
 
 static unsigned int openssl_init_count = 0;
 
@@ -89,6 +90,80 @@
 
 #define OPENSSL_CIPHER EVP_aes_256_cbc()
 
+/* OpenSSL 3 looks the cipher and the MAC up by name at every use that is not handed a fetched
+   one, which cost more than encrypting a page. Each is fetched once per process; a thread that
+   loses the race to install its fetch frees it. */
+#if defined(OPENSSL_VERSION_NUMBER) && OPENSSL_VERSION_NUMBER >= 0x30000000L && !defined(LIBRESSL_VERSION_NUMBER)
+static EVP_CIPHER *sqlcipher_openssl_fetched_cipher = NULL;
+static EVP_MAC *sqlcipher_openssl_fetched_hmac = NULL;
+
+static const EVP_CIPHER *sqlcipher_openssl_page_cipher(void) {
+  EVP_CIPHER *cipher = __atomic_load_n(&sqlcipher_openssl_fetched_cipher, __ATOMIC_ACQUIRE);
+  if(cipher == NULL) {
+    EVP_CIPHER *fetched = EVP_CIPHER_fetch(NULL, "AES-256-CBC", NULL);
+    if(fetched == NULL) return OPENSSL_CIPHER;
+    if(__atomic_compare_exchange_n(&sqlcipher_openssl_fetched_cipher, &cipher, fetched, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
+      cipher = fetched;
+    } else {
+      EVP_CIPHER_free(fetched);
+    }
+  }
+  return cipher;
+}
+
+/* A new reference to the fetched HMAC, for the caller to free. */
+static EVP_MAC *sqlcipher_openssl_hmac_method(void) {
+  EVP_MAC *mac = __atomic_load_n(&sqlcipher_openssl_fetched_hmac, __ATOMIC_ACQUIRE);
+  if(mac == NULL) {
+    EVP_MAC *fetched = EVP_MAC_fetch(NULL, "HMAC", NULL);
+    if(fetched == NULL) return NULL;
+    if(__atomic_compare_exchange_n(&sqlcipher_openssl_fetched_hmac, &mac, fetched, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
+      mac = fetched;
+    } else {
+      EVP_MAC_free(fetched);
+    }
+  }
+  return EVP_MAC_up_ref(mac) ? mac : NULL;
+}
+#else
+#define sqlcipher_openssl_page_cipher() OPENSSL_CIPHER
+#endif
+
+/* Random bytes come from a pool filled 4 KiB at a time: each RAND_bytes call pays for a whole
+   DRBG round, and a page write asks for only the 80 bytes of its IV and HMAC room. Taken under
+   the RAND mutex; bytes handed out are cleared from the pool, and a forked child never reuses
+   its parent's pool. */
+static unsigned char sqlcipher_openssl_random_pool[4096];
+static int sqlcipher_openssl_random_left = 0;
+static int sqlcipher_openssl_random_atfork = 0;
+
+static void sqlcipher_openssl_random_forked(void) {
+  OPENSSL_cleanse(sqlcipher_openssl_random_pool, sizeof(sqlcipher_openssl_random_pool));
+  sqlcipher_openssl_random_left = 0;
+}
+
+static int sqlcipher_openssl_random_from_pool(void *buffer, int length) {
+  const int pool_size = (int)sizeof(sqlcipher_openssl_random_pool);
+  unsigned char *taken;
+  if(length <= 0 || length > pool_size / 16) return RAND_bytes((unsigned char *)buffer, length);
+  if(!sqlcipher_openssl_random_atfork) {
+    if(pthread_atfork(NULL, NULL, sqlcipher_openssl_random_forked) != 0) return RAND_bytes((unsigned char *)buffer, length);
+    sqlcipher_openssl_random_atfork = 1;
+  }
+  if(sqlcipher_openssl_random_left < length) {
+    if(RAND_bytes(sqlcipher_openssl_random_pool, pool_size) != 1) {
+      sqlcipher_openssl_random_forked();
+      return 0;
+    }
+    sqlcipher_openssl_random_left = pool_size;
+  }
+  taken = sqlcipher_openssl_random_pool + (pool_size - sqlcipher_openssl_random_left);
+  memcpy(buffer, taken, length);
+  OPENSSL_cleanse(taken, length);
+  sqlcipher_openssl_random_left -= length;
+  return 1;
+}
+
 /* activate and initialize sqlcipher. Most importantly, this will automatically
    intialize OpenSSL's EVP system if it hasn't already be externally. Note that 
    this function may be called multiple times as new codecs are intiialized. 
@@ -167,7 +242,7 @@
   sqlite3_mutex_enter(sqlcipher_mutex(SQLCIPHER_MUTEX_PROVIDER_RAND));
   sqlcipher_log(SQLCIPHER_LOG_TRACE, SQLCIPHER_LOG_MUTEX, "sqlcipher_openssl_random: entered SQLCIPHER_MUTEX_PROVIDER_RAND");
 #endif
-  rc = RAND_bytes((unsigned char *)buffer, length);
+  rc = sqlcipher_openssl_random_from_pool(buffer, length);
 #ifndef SQLCIPHER_OPENSSL_NO_MUTEX_RAND
   sqlcipher_log(SQLCIPHER_LOG_TRACE, SQLCIPHER_LOG_MUTEX, "sqlcipher_openssl_random: leaving SQLCIPHER_MUTEX_PROVIDER_RAND");
   sqlite3_mutex_leave(sqlcipher_mutex(SQLCIPHER_MUTEX_PROVIDER_RAND));
@@ -263,7 +338,7 @@
 
   if(in == NULL) goto error;
 
-  mac = EVP_MAC_fetch(NULL, "HMAC", NULL);
+  mac = sqlcipher_openssl_hmac_method();
   if(mac == NULL) {
     sqlcipher_log(SQLCIPHER_LOG_ERROR, SQLCIPHER_LOG_PROVIDER, "sqlcipher_openssl_hmac: EVP_MAC_fetch for HMAC failed");
     sqlcipher_openssl_log_errors();
@@ -391,7 +466,7 @@
     goto error;
   }
 
-  if(!(rc = EVP_CipherInit_ex(ectx, OPENSSL_CIPHER, NULL, NULL, NULL, mode))) {
+  if(!(rc = EVP_CipherInit_ex(ectx, sqlcipher_openssl_page_cipher(), NULL, NULL, NULL, mode))) {
     sqlcipher_log(SQLCIPHER_LOG_ERROR, SQLCIPHER_LOG_PROVIDER, "sqlcipher_openssl_cipher: EVP_CipherInit_ex for mode %d returned %d", mode, rc);
     sqlcipher_openssl_log_errors();
     goto error;
PATCH

# Only the amalgamation comes from the project's own make; the options reach its parser
# generator through CFLAGS, as in Debian's build.
(
  cd "${source_dir}"
  ./configure --disable-tcl --enable-threadsafe --enable-tempstore=yes --enable-fts4 \
    --enable-fts5 CFLAGS="${features[*]}" LIBS="-lcrypto" >"${work}/configure.log" 2>&1 ||
    { tail -n 30 "${work}/configure.log" >&2; exit 1; }
  make sqlite3.c >"${work}/make.log" 2>&1 || { tail -n 30 "${work}/make.log" >&2; exit 1; }
  # Debian's patch 1020: no malloc_usable_size.
  sed -i '/HAVE_MALLOC_USABLE_SIZE/d' sqlite_cfg.h
  "${CC:-cc}" "${cflags[@]}" "${features[@]}" -D_HAVE_SQLITE_CONFIG_H -I. -c sqlite3.c \
    -o sqlite3.o
  ar rcs libsqlcipher.a sqlite3.o
)

out=${work}/out
mkdir -p -m 0755 "${out}/lib" "${out}/include/sqlcipher"
cp "${source_dir}/libsqlcipher.a" "${out}/lib/"
cp "${source_dir}/sqlite3.h" "${source_dir}/sqlite3ext.h" "${out}/include/sqlcipher/"
chmod -R a+rX "${out}"
# One rename makes it appear whole; a build that lost the race to another leaves that one.
mv -T "${out}" "${prefix}" 2>/dev/null || [ -f "${prefix}/lib/libsqlcipher.a" ]
