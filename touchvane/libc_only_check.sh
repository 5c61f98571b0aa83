#!/bin/sh
# Fails unless the program's only NEEDED entry is libc.so.6: the daemon
# must run on a terminal that has nothing but the C library.
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ "$needed" != "libc.so.6" ]; then
  echo "$1 needs: ${needed:-nothing (not dynamically linked?)}"
  exit 1
fi
