#!/bin/sh
# Lays out a GOPATH over Debian's Go sources so the stand-in SFU builds offline without modules.
# Debian installs some of pion's major-versioned modules without their "/vN" folder; each of those
# gets a folder of its own holding that one link.
# Usage: gopath.sh <gopath folder> <Debian's Go source folder> <package name> <its source folder>
set -eu
out="$1"
system="$2"
package="$3"
source="$4"
rm -rf "$out/src"
mkdir -p "$out/src/github.com/pion"
for top in "$system"/*; do
  name=$(basename "$top")
  [ "$name" = github.com ] && continue
  ln -s "$top" "$out/src/$name"
done
for owner in "$system"/github.com/*; do
  name=$(basename "$owner")
  [ "$name" = pion ] && continue
  ln -s "$owner" "$out/src/github.com/$name"
done
for module in "$system"/github.com/pion/*; do
  name=$(basename "$module")
  path=$(sed -n 's/^module //p' "$module/go.mod" 2>/dev/null || true)
  if [ -z "$path" ]; then
    path="github.com/pion/$name"
  fi
  mkdir -p "$out/src/$(dirname "$path")"
  ln -s "$module" "$out/src/$path"
done
ln -s "$source" "$out/src/$package"
