#!/bin/bash
# Makes the terminal's bootable disk image for i386 (32-bit x86): Debian 12
# with its 686 kernel and GRUB, systemd and udev, the X server with
# Debian's default drivers, DHCP on the network, this project's i386
# packages (scripts/package.sh i386, installed by apt) and the kiosk
# session that shows the remote desktop.
#
#   bash scripts/make-image.sh [OUT] [--remote HOST:DISPLAY[:USER]]
#        [--touchvane KEY=VALUE]... [--deb FILE]... [--file GUEST_PATH=HOST_PATH]...
#
# OUT defaults to build/image/touchterm-i386.img.  --remote fills in
# /etc/touchterm/remote-desktop.conf, --touchvane a line of
# /etc/touchvane.conf, --deb and --file add packages and files.  For qemu,
# with the panel on the second serial port and panel-sim on its host end:
#
#   bash scripts/make-image.sh build/image/qemu.img --remote 10.0.2.2:1 \
#     --touchvane serial_device=/dev/ttyS1
#   qemu-system-i386 -m 512 -drive file=build/image/qemu.img,format=raw \
#     -device VGA,xres=1024,yres=768 -nic user,model=ne2k_pci \
#     -serial null -serial /dev/pts/N
#
# On a board: dd if=build/image/touchterm-i386.img of=/dev/sdX bs=4M
# (tools/terminal/image/README tells the rest).  Downloads are kept in
# build/debian-root and the bed's cache; a rebuild from them needs no
# network.  Needs root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/image/touchterm-i386.img
if [[ $# -gt 0 && $1 != --* ]]; then
  out=$1
  shift
fi
mkdir -p "$(dirname "$out")"
bash "$root/scripts/package.sh" i386
PYTHONPATH="$root/tools" exec python3 -m terminal.image.image "$out" "$@"
