#!/usr/bin/env bash
# The one list of Debian 12 packages Velmora builds and tests with.
# Safe to run again: it only touches apt when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git
  # the sanitizer build and the fuzz harnesses compile with clang 19: at -O0 it compiles this
  # code in a third of g++'s time, and its sanitizer runtimes come in libclang-rt-19-dev
  clang-19 libclang-rt-19-dev
  # lld links the many large sanitizer test programs in half the time of ld.bfd
  lld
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
  # database: SQLCipher is built from Debian's source by scripts/sqlcipher.sh (curl fetches it,
  # perl and patch change two of its files, tclsh makes its amalgamation); plain SQLite only for
  # the store benchmark's reference figure (never linked beside SQLCipher)
  curl perl patch tcl zlib1g-dev libsqlite3-dev
  # network
  libcurl4-openssl-dev libboost1.74-dev libboost-system1.74-dev
  # keyring: libsecret client, a real Secret Service and a session bus for tests
  libsecret-1-dev libglib2.0-dev gnome-keyring dbus dbus-x11
  # text engine: FreeType and HarfBuzz; fonts linked into the program (Noto Sans, DejaVu, Noto Color
  # Emoji) and Liberation as a system serif/sans candidate; stb to read and write test screenshots
  libfreetype-dev libharfbuzz-dev fonts-noto-core fonts-dejavu-core fonts-liberation
  fonts-noto-color-emoji libstb-dev
  # monochrome emoji fallback linked into the program
  fonts-symbola
  # FIDO2 security keys over USB HID; libcbor decodes attestation objects in the tests
  libfido2-dev libcbor-dev
  # the QR card of a device transfer
  libqrencode-dev
  # attachments packed into ZIP archives; the tests list them with unzip too
  libzip-dev unzip
  # GIFs decoded frame by frame for their WebM conversion; gst-discoverer-1.0 reads it back in tests
  libgif-dev gstreamer1.0-plugins-base-apps
  # interface: SDL2 windows, OpenGL through libepoxy, Dear ImGui 1.86, stb and libwebp for images
  libsdl2-dev libimgui-dev libstb-dev libwebp-dev libepoxy-dev libgl-dev libx11-dev libxext-dev
  # interface icons: SVG rendering, and the Adwaita theme whose symbolic icons the build reads
  librsvg2-dev adwaita-icon-theme
  # interface tests: a headless X server, Mesa's software GL, XTest input
  xvfb xauth libgl1-mesa-dri mesa-utils libxtst-dev
  # the call worker's screen share: XRandR monitors on X11, PipeWire streams from the portal
  libxrandr-dev gstreamer1.0-pipewire
  # the QR card's clipboard test reads the image back as a second X client
  xclip
  # the QR card tests flatten each card on white with ImageMagick and decode it with zbarimg
  zbar-tools imagemagick
  # the chat export's page opened by its tests in headless Chromium through Selenium
  chromium chromium-driver python3-selenium
  # desktop integration tests: the Desktop Entry validator checks the autostart entry
  desktop-file-utils
  # the new-message sound through GStreamer's playbin (its MP3 decoder is in the good plugins)
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # voice notes and the microphone test: WebRTC audio processing, the PulseAudio source
  gstreamer1.0-plugins-bad
  # the attachment player's H.264 and AAC decoders (sent videos and their streaming variants)
  gstreamer1.0-libav
  # the call worker's peer connections: webrtcbin's headers, its ICE agent (libnice) and the ICE plugin
  libgstreamer-plugins-bad1.0-dev gstreamer1.0-nice libnice-dev
  gstreamer1.0-pulseaudio
  # the stand-in media server of the call worker's tests and of the development server's calls,
  # built offline with Go from Debian's pion sources, its signalling websocket from Go's x/net
  golang-go golang-github-pion-webrtc.v3-dev golang-golang-x-net-dev
  # the call audio processing (the same library as GStreamer's webrtcdsp)
  libwebrtc-audio-processing-dev
  # the call worker's camera: JPEG frames decoded by libturbojpeg, I420 conversions and scaling
  # by libyuv (the tests' AV1, H.264 and JPEG units come from the bad and good plugins above)
  libturbojpeg0-dev libyuv-dev
  # the development server makes its seeded test tone with gst-launch-1.0
  gstreamer1.0-tools
  # Wayland screen capture: the PipeWire source, and a private PipeWire session for its tests
  gstreamer1.0-pipewire pipewire pipewire-bin wireplumber
  # voice capture tests: a private sound server (they make and check files with the ffmpeg below)
  pulseaudio
  pulseaudio-utils
  # the tray: GTK 3 is linked, the indicator library is loaded at run time
  libgtk-3-dev libayatana-appindicator3-1
  # the updater's closing desktop notification, and its tests against a bus of their own
  libnotify-bin
  # game detection: the active window over xcb, Xbox package configs through pugixml
  libxcb1-dev libpugixml-dev
  # streaming variants of sent videos and GIF conversion run the system's ffmpeg and ffprobe
  ffmpeg
  # GIF previews in WebP, hover playback over HTTPS (GIO's TLS for GStreamer's HTTP source), and
  # the GIF tests' preview pictures made by ImageMagick
  libwebp-dev glib-networking imagemagick
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}"
fi

# SQLCipher, built once per version and options into a folder every later run reuses.
sqlcipher_cache=${VELMORA_SQLCIPHER_CACHE:-/var/cache/velmora-sqlcipher}
if [ ! -w "$sqlcipher_cache" ]; then
  "${sudo_cmd[@]}" install -d -m 0755 -o "$(id -u)" -g "$(id -g)" "$sqlcipher_cache"
fi
"$(dirname "${BASH_SOURCE[0]}")/sqlcipher.sh" build
