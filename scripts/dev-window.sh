#!/usr/bin/env bash
# Runs one development window's program (the first argument) and, when it closed to install an
# update, waits for the updater and for the program the updater starts again, so the window's
# private bus, keyring and development server outlive them. The update log says which processes
# those are.
set -uo pipefail

app=$1
log=${XDG_DATA_HOME:?}/orvane/velmora/updater.log
line_count() { if [ -f "$log" ]; then wc -l < "$log"; else echo 0; fi; }
# The number in the last line since line $1 that matches the sed pattern $2.
last_pid() { tail -n +"$(($1 + 1))" "$log" 2>/dev/null | sed -n "$2" | tail -n 1; }
wait_for_pid() { while kill -0 "$1" 2>/dev/null; do sleep 0.5; done; }

seen=$(line_count)
"$app"
while :; do
  updater=$(last_pid "$seen" 's/.*Started Linux updater PID \([0-9][0-9]*\)\.$/\1/p')
  [ -n "$updater" ] || exit 0
  wait_for_pid "$updater"
  relaunched=$(last_pid "$seen" "s/.*Started updated app '.*' with PID \([0-9][0-9]*\)\.$/\1/p")
  seen=$(line_count)
  [ -n "$relaunched" ] || exit 0
  wait_for_pid "$relaunched"
done
