#!/usr/bin/env bash
# The layer check: it passes on the project's tree, and on a throw-away copy of it fails for each
# planted fault, naming the file and the include, and still passes for includes the layers allow.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="${1:-$(cd "$here/../.." && pwd)}"
check="$here/check_layers.sh"
failures=0

fail() {
  echo "FAILED: $1"
  failures=$((failures + 1))
}

if ! output="$(bash "$check" "$root" 2>&1)"; then
  fail "the project's tree breaks the layers:"
  echo "$output"
fi

copy="$(mktemp -d "${TMPDIR:-/tmp}/velmora-layers.XXXXXX")"
trap 'rm -rf "$copy"' EXIT
cp -r "$root/src" "$copy/src"
for folder in shared voice-engine updater; do
  [[ -d "$root/$folder" ]] && cp -r "$root/$folder" "$copy/$folder"
done

# One planted file per case: its path, its include line, and the text the check must print
# (empty when the include is allowed).
cases=(
  'src/ui/planted.cpp|#include "screens/root_view.hpp"|src/ui/planted.cpp:2: #include "screens/root_view.hpp": src/ui/ may not include src/screens/'
  'src/client_core/service/planted.hpp|#include <app/messenger_app.hpp>|src/client_core/service/planted.hpp:2: #include "app/messenger_app.hpp": src/client_core/ may not include src/app/'
  'src/records/planted.cpp|  #  include "calls_ui/calls_ui.hpp"|src/records/planted.cpp:2: #include "calls_ui/calls_ui.hpp": src/records/ may not include src/calls_ui/'
  'src/ui/toolkit/planted.cpp|#include "../../game_activity/planted_missing.hpp"|src/ui/toolkit/planted.cpp:2: #include "../../game_activity/planted_missing.hpp": src/ui/ may not include src/game_activity/'
  'src/common/planted.cpp|#include "client_core/models.hpp"|src/common/planted.cpp:2: #include "client_core/models.hpp": src/common/ includes nothing of the project outside itself'
  'src/common/planted.cpp|#include "shared/polls.hpp"|src/common/planted.cpp:2: #include "shared/polls.hpp": src/common/ includes nothing of the project outside itself'
  'src/planted.cpp|#include "common/utf8.hpp"|src/planted.cpp: a file at the root of src/'
  'voice-engine/planted.cpp|#include "app/messenger_app.hpp"|voice-engine/planted.cpp:2: #include "app/messenger_app.hpp": voice-engine/ uses only src/common/ and the media IPC records'
  'updater/planted.cpp|#include "client_core/models.hpp"|updater/planted.cpp:2: #include "client_core/models.hpp": updater/ uses only src/common/ and the media IPC records'
  'src/common/planted.cpp|#include "common/utf8.hpp"|'
  'voice-engine/planted.cpp|#include "client_core/media_protocol.hpp"|'
  'src/records/planted.cpp|#include "common/utf8.hpp"|'
  'src/ui/planted.cpp|#include "client_core/models.hpp"|'
  'src/screens/planted.cpp|#include "app/messenger_app.hpp"|'
  'src/app/planted.cpp|#include "screens/root_view.hpp"|'
  'src/ui/planted.cpp|#include <vector>|'
)

for entry in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$entry"
  mkdir -p "$(dirname "$copy/$file")"
  printf '// planted by the layer check test\n%s\n' "$include" >"$copy/$file"
  output="$(bash "$check" "$copy" 2>&1)"
  status=$?
  rm -f "$copy/$file"
  if [[ -n "$expected" ]]; then
    if ((status != 1)); then
      fail "$file with '$include': expected exit 1, got $status"
      echo "$output"
    elif [[ "$output" != *"$expected"* ]]; then
      fail "$file with '$include': expected the line '$expected' in:"
      echo "$output"
    elif (($(grep -c '' <<<"$output") != 2)); then
      fail "$file with '$include': expected one fault and the summary, got:"
      echo "$output"
    fi
  elif ((status != 0)); then
    fail "$file with '$include' is allowed, but the check said ($status):"
    echo "$output"
  fi
done

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "the layer check passes on the tree and catches every planted fault"
