#!/usr/bin/env bash
# The SQLCipher the store links: Debian's 4.6.1 source (the orig tarball, checked against its
# pinned hash before anything of it runs), compiled as one amalgamation with Debian's options plus
# OMIT_MEMLOCK and MEMSYS5, into a folder outside the clone that every later run and every
# worktree reuses. The folder's name carries this script's own hash, so a change of version or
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
