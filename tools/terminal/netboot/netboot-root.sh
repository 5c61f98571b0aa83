#!/bin/bash
# The network boot's steps inside the terminal's root, run by netboot.py
# as the root recipe's last hook (TREE ARCH), after the image's own
# (tools/terminal/image/finish-root.sh):
#   - the settings as built kept in /usr/share/touchterm, as what the
#     boot server's file is applied to (fleet-settings); the viewer's file
#     in /etc a link to the one fetched at run time;
#   - DejaVu Sans Mono as an X core font (xorg.conf.d/20-touchterm-net.conf
#     adds the directory to the font path), for touchcal's lines for the
#     server's file, large enough to read across the screen;
#   - no file systems in fstab (the root is the initramfs's overlay) and no
#     host name of its own (DHCP's);
#   - the initramfs again, for the network (files/etc/initramfs-tools:
#     every Ethernet driver, busybox, the touchterm-net boot script, and
#     squashfs; the overlay is the read-only root's, as on a disk);
#   - GRUB for PXE, left in $TT_NETBOOT_GRUB_DIR for netboot.py to serve.
set -euo pipefail
tree=$1

in_root() {
  chroot "$tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1"
}

mkdir -p "$tree/usr/share/touchterm"
cp "$tree/etc/touchvane.conf" "$tree/etc/touchterm/remote-desktop.conf" "$tree/usr/share/touchterm/"
ln -sfn /run/touchterm-net/viewer/remote-desktop.conf "$tree/etc/touchterm/remote-desktop.conf"

printf '1\nDejaVuSansMono.ttf -misc-dejavu sans mono-medium-r-normal--0-0-0-0-m-0-iso10646-1\n' \
  >"$tree/usr/share/fonts/truetype/dejavu/fonts.dir"

echo '# The root is the network boot'"'"'s overlay, mounted by the initramfs.' >"$tree/etc/fstab"
rm -f "$tree/etc/hostname"

printf '%s\n' squashfs loop >>"$tree/etc/initramfs-tools/modules"
in_root 'update-initramfs -u -k all'

rm -rf "$TT_NETBOOT_GRUB_DIR"
mkdir -p "$TT_NETBOOT_GRUB_DIR"
in_root 'rm -rf /tmp/netboot && grub-mknetdir --net-directory=/tmp/netboot --subdir=boot/grub'
cp -a "$tree/tmp/netboot/." "$TT_NETBOOT_GRUB_DIR/"
rm -rf "$tree/tmp/netboot"
