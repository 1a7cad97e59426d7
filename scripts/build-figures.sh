#!/usr/bin/env bash
# One line on a build folder: its compile steps from ninja's log (how many, their summed time and
# the ten longest), its size on disk and its test programs, so that growth of the build shows
# before it bites.
#   scripts/build-figures.sh [build folder]   (default build/sanitize)
set -euo pipefail
folder="${1:-build/sanitize}"
log="$folder/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build-figures: no $log" >&2
  exit 1
fi
disk=$(du -sm "$folder" | cut -f1)
programs=0
if [ -d "$folder/tests" ]; then
  programs=$(find "$folder/tests" -type f -name '*_tests' -perm -u+x | wc -l)
fi
# Lines are "start end mtime output hash" in milliseconds; a step run again appends a new line,
# so the last line of each output counts.
awk -F'\t' '
  !/^#/ && ($4 ~ /\.o$/ || $4 ~ /\.gch$/) { took[$4] = $2 - $1 }
  END {
    for (out in took) {
      jobs++
      total += took[out]
      name = out
      sub(/^.*CMakeFiles\//, "", name)
      sub(/\.dir\//, "/", name)
      sub(/\.o$/, "", name)
      printf "%d\t%s\n", took[out], name
    }
    printf "#\t%d\t%.0f\n", jobs, total / 1000
  }' "$log" | sort -t$'\t' -k1,1nr | awk -F'\t' -v folder="$folder" -v disk="$disk" \
    -v programs="$programs" '
  $1 == "#" { jobs = $2; total = $3; next }
  n < 10 { longest = longest sprintf("%s%s %.0f s", n ? ", " : "", $2, $1 / 1000); n++ }
  END {
    printf "ci: %s: %d compile jobs, %d s in all, %.1f GB on disk, %d test programs; longest: %s\n",
           folder, jobs, total, disk / 1024, programs, longest
  }'
