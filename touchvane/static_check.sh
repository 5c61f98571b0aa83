#!/bin/sh
# Fails unless the program is fully static (no interpreter, no NEEDED
# entry) and runs: the static build is for boards with a C library of
# their own choosing, or none.  The run is isolated, since the daemon
# creates /etc/touchvane.conf before it looks at its options.
program=$1 isolate=$2
if readelf -l "$program" | grep -q INTERP || readelf -d "$program" | grep -q NEEDED; then
  echo "$program is not static:"
  readelf -l -d "$program" | grep -E 'INTERP|NEEDED'
  exit 1
fi
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
output=$("$isolate" "$sandbox" -- "$program" -h)
status=$?
if [ $status -ne 1 ] || [ "$(echo "$output" | sed -n 2p)" != "Usage: touchvane [options]" ]; then
  echo "touchvane -h gave status $status and:"
  echo "$output"
  exit 1
fi
if [ ! -s "$sandbox/etc/touchvane.conf" ]; then
  echo "no configuration file was created"
  exit 1
fi
