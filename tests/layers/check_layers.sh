#!/usr/bin/env bash
# Checks that the layers of the program point one way. Lowest first:
#
#   src/common/                      helpers every library uses; includes nothing of the project
#                                    outside itself
#   src/records/, shared/            records the client core reads; may include src/common/
#   src/client_core/                 models, storage, protocol, service, realtime, calls; may
#                                    include the layers above this line
#   src/ui/                          the toolkit and the widgets; may include everything above
#   src/app/ <-> src/screens/,       the program: its state and frame, the screens, the call,
#   src/calls_ui/, src/recording_ui/, recording and activity screens, the screen capture; may
#   src/screen_recording/,           include everything above, and app and screens include each
#   src/game_activity/               other (every screen is a method of the one application state)
#
#   voice-engine/, updater/          programs of their own: only src/common/ and the media IPC
#                                    records (client_core/media_protocol.hpp, call_types.hpp)
#
# So src/common/, src/records/, src/client_core/ and src/ui/ never include src/app/,
# src/screens/, src/calls_ui/, src/recording_ui/, src/screen_recording/ or src/game_activity/, and nothing but
# CMakeLists.txt and README.md sits at the root of src/. A helper two layers need lives in the
# lower one.
#
# Usage: check_layers.sh [tree]   (the project's root; the one this script lives in by default)
# Prints one line per fault, naming the file and the include, and exits 1 when there is any.
set -uo pipefail

root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
cd "$root" || exit 2
[[ -d src ]] || {
  echo "check_layers: no src/ folder in $root" >&2
  exit 2
}

lower=" common records client_core ui "
upper=" app screens calls_ui recording_ui screen_recording game_activity "
# Folders of the project an include path may start with, besides those of src/.
project_roots=" shared voice-engine updater "
faults=0

fault() {
  echo "$1"
  faults=$((faults + 1))
}

# Sets `owner` to the project folder an include names: the first folder of src/ (or of the
# project) that the included file lies in, "root" for a file at the root of src/, empty for a
# system header.
include_owner() {
  local from_dir="$1" path="$2" first="${2%%/*}"
  local resolved=""
  owner=""
  if [[ "$path" == *..* ]]; then
    resolved="$(realpath -m --relative-to=. "$from_dir/$path")"
  elif [[ -e "$from_dir/$path" ]]; then
    resolved="$from_dir/$path"
  elif [[ -e "src/$path" ]]; then
    resolved="src/$path"
  elif [[ "$path" == */* && -e "$path" ]]; then
    resolved="$path"
  fi
  if [[ -n "$resolved" ]]; then
    case "$resolved" in
      src/*/*) resolved="${resolved#src/}"; owner="${resolved%%/*}" ;;
      src/*) owner=root ;;
      */*) owner="${resolved%%/*}" ;;
    esac
    return
  fi
  # Not in the tree (a generated header or a file the include gets wrong): judge it by its name.
  if [[ "$path" == */* && ( -d "src/$first" || "$project_roots" == *" $first "* ) ]]; then
    owner="$first"
  fi
}

# ---- nothing new at the root of src/ ------------------------------------------------------------
while IFS= read -r -d '' entry; do
  name="${entry#src/}"
  case "$name" in
    CMakeLists.txt | README.md) ;;
    *) fault "$entry: a file at the root of src/; it belongs in its owner's folder" ;;
  esac
done < <(find src -mindepth 1 -maxdepth 1 -type f -print0 | sort -z)

# ---- includes ---------------------------------------------------------------------------------
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]+)[">]'
scan_folders=()
for folder in src voice-engine updater; do [[ -d "$folder" ]] && scan_folders+=("$folder"); done

while IFS= read -r match; do
  file="${match%%:*}"
  rest="${match#*:}"
  line_number="${rest%%:*}"
  line="${rest#*:}"
  [[ "$line" =~ $include_pattern ]] || continue
  path="${BASH_REMATCH[1]}"
  top="${file%%/*}"
  layer="${file#src/}"
  layer="${layer%%/*}"
  [[ "$top" == src ]] || layer="$top"
  include_owner "${file%/*}" "$path"
  [[ -z "$owner" || "$owner" == "$layer" ]] && continue
  where="$file:$line_number: #include \"$path\""
  if [[ "$layer" == common ]]; then
    fault "$where: src/common/ includes nothing of the project outside itself"
  elif [[ "$lower" == *" $layer "* && "$upper" == *" $owner "* ]]; then
    fault "$where: src/$layer/ may not include src/$owner/ (a layer above it)"
  elif [[ "$layer" == voice-engine || "$layer" == updater ]]; then
    case "$path" in
      common/* | client_core/media_protocol.hpp | client_core/call_types.hpp) ;;
      *) fault "$where: $layer/ uses only src/common/ and the media IPC records" ;;
    esac
  elif [[ "$owner" == root ]]; then
    fault "$where: includes a file at the root of src/"
  fi
done < <(grep -rnE --include='*.hpp' --include='*.cpp' --include='*.h' --include='*.inc' \
  --include='*.in' "$include_pattern" "${scan_folders[@]}" | sort -t: -k1,1 -k2,2n)

if ((faults > 0)); then
  echo "check_layers: $faults include(s) or file(s) break the layers (see tests/layers/check_layers.sh)"
  exit 1
fi
echo "check_layers: the layers point one way"
