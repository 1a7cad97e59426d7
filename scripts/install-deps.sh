#!/usr/bin/env bash
# The one list of Debian 12 packages Velmora builds and tests with.
# Safe to run again: it only touches apt when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # Markdown oracle for the scanner's tests and benchmark (never linked into the program)
  libmd4c-dev libmd4c-html0-dev
  # crypto, data, text
  libsodium-dev libssl-dev nlohmann-json3-dev libicu-dev libzstd-dev
  # app PIN hashes: Argon2 with PHC strings
  libargon2-dev
  # spell checking: the library and the two dictionaries compiled into the program
  libhunspell-dev hunspell-ru hunspell-en-us
  # database: SQLCipher's static library needs zlib; plain SQLite only for the store benchmark's
  # reference figure (never linked beside SQLCipher)
  zlib1g-dev libsqlite3-dev
  # network
  libcurl4-openssl-dev libboost1.74-dev libboost-system1.74-dev
  # keyring: libsecret client, a real Secret Service and a session bus for tests
  libsecret-1-dev libglib2.0-dev gnome-keyring dbus dbus-x11
  # text engine: FreeType and HarfBuzz; fonts linked into the program (Noto Sans, DejaVu, Noto Color
  # Emoji) and Liberation as a system serif/sans candidate; stb to read and write test screenshots
  libfreetype-dev libharfbuzz-dev fonts-noto-core fonts-dejavu-core fonts-liberation
  fonts-noto-color-emoji libstb-dev
  # FIDO2 security keys over USB HID; libcbor decodes attestation objects in the tests
  libfido2-dev libcbor-dev
  # interface: SDL2 windows, OpenGL through libepoxy, Dear ImGui 1.86, stb for images
  libsdl2-dev libimgui-dev libstb-dev libepoxy-dev libgl-dev libx11-dev
  # interface tests: a headless X server, Mesa's software GL, XTest input
  xvfb xauth libgl1-mesa-dri mesa-utils libxtst-dev
  # desktop integration tests: the Desktop Entry validator checks the autostart entry
  desktop-file-utils
)
backports_packages=(libsqlcipher-dev)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}" "${backports_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

sqlcipher_major() {
  dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | sed -E 's/^([0-9]+:)?([0-9]+).*/\2/'
}

if [ ${#missing[@]} -gt 0 ] || [ "$(sqlcipher_major)" != "4" ]; then
  backports_list=/etc/apt/sources.list.d/bookworm-backports.list
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "deb http://deb.debian.org/debian bookworm-backports main" | "${sudo_cmd[@]}" tee "$backports_list" >/dev/null
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}"
  # A plain install picks SQLCipher 3, which writes an incompatible format.
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends -t bookworm-backports "${backports_packages[@]}"
fi

major=$(sqlcipher_major)
if [ "$major" != "4" ]; then
  echo "install-deps: SQLCipher 4 is required, found version '${major:-none}'" >&2
  exit 1
fi
