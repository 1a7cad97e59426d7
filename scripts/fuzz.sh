#!/usr/bin/env bash
# Runs one fuzz harness for a bounded time: scripts/fuzz.sh NAME SECONDS [libFuzzer options…]
# NAME is a file of tests/fuzz/ without ".cpp" (strict_json, markdown, url, …). Needs clang-19 and
# libclang-rt-19-dev (scripts/install-deps.sh installs them). New inputs go to build/fuzz/corpus/NAME,
# crash inputs to build/fuzz/crashes/NAME; the checked-in seeds and regressions are only read.
# A crash input worth keeping goes to tests/fuzz/regressions/NAME/ with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh NAME SECONDS [libFuzzer options…]" >&2
  exit 2
fi
name=$1
seconds=$2
shift 2
if [ ! -f "tests/fuzz/$name.cpp" ]; then
  echo "fuzz: no harness tests/fuzz/$name.cpp" >&2
  exit 2
fi
if ! command -v clang++-19 >/dev/null; then
  echo "fuzz: clang++-19 is missing (apt-get install clang-19 libclang-rt-19-dev)" >&2
  exit 1
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "fuzz_$name"

work=build/fuzz/corpus/$name
crashes=build/fuzz/crashes/$name
mkdir -p "$work" "$crashes" "tests/fuzz/regressions/$name"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "build/fuzz/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -artifact_prefix="$crashes/" "$@" "$work" "tests/fuzz/corpus/$name" "tests/fuzz/regressions/$name"
