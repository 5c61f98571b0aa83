#!/bin/bash
# Makes what a boot server serves to terminals that boot from the network,
# from the same root recipe as the disk image (scripts/make-image.sh): GRUB
# for PC BIOS PXE, Debian's 686 kernel, an initramfs that brings the network
# up by DHCP and fetches the compressed root over HTTP into memory, the root
# (squashfs), and a settings file for the terminals when there is none.
#
#   bash scripts/make-netboot.sh [OUT] [--url URL] [--touchvane KEY=VALUE]...
#        [--deb FILE]... [--file GUEST_PATH=HOST_PATH]...
#
# OUT defaults to build/netboot.  Serve it with scripts/boot-server.sh OUT
# INTERFACE (tools/terminal/netboot/README.md tells the rest).  Needs root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/netboot
if [[ $# -gt 0 && $1 != --* ]]; then
  out=$1
  shift
fi
bash "$root/scripts/package.sh" i386
PYTHONPATH="$root/tools" exec python3 -m terminal.netboot.netboot "$out" "$@"
