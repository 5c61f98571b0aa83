#!/bin/bash
# The terminal's finishing steps inside its root, run by image.py as the
# root recipe's hook (tools/terminal/root/debian_root.py): TREE ARCH, after
# the Debian packages and the image's files are in, before the disk is made.
#   - the project's packages installed by apt from the .deb files placed in
#     /tmp/touchterm/debs (their dependencies are already in the root);
#   - the kiosk user, the settings in /tmp/touchterm/touchvane.settings
#     applied to /etc/touchvane.conf, the graphical target as the default;
#   - the settings area's files (/etc/touchterm, the daemon's file moved
#     there and linked) left in $TT_IMAGE_SETTINGS_DIR for image.py;
#   - no getty, no timers that write the disk;
#   - the boot loader's files in /boot/grub and its core image, which is
#     also left in $TT_IMAGE_GRUB_DIR with boot.img for image.py to put in
#     front of the partition;
#   - the initramfs again with the disk drivers of the boards the terminal
#     runs on;
#   - Mesa's OpenGL drivers out (files/etc/dpkg/dpkg.cfg.d/touchterm-lean).
set -euo pipefail
tree=$1
stage=$tree/tmp/touchterm

in_root() {
  chroot "$tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1"
}

in_root 'apt-get install -y -q --no-install-recommends /tmp/touchterm/debs/*.deb'

in_root 'useradd --system --user-group --create-home --home-dir /var/lib/kiosk \
  --shell /usr/sbin/nologin --comment "touchterm kiosk session" kiosk'
# glassview, matchbox and GTK keep nothing the kiosk needs across boots.
in_root 'chmod 0750 /var/lib/kiosk'

# KEY=VALUE lines for the daemon's file, each replacing the line of that key.
while IFS= read -r line; do
  [[ -n $line ]] || continue
  key=${line%%=*}
  grep -q "^$key=" "$tree/etc/touchvane.conf" ||
    { echo "finish-root: /etc/touchvane.conf has no key $key" >&2; exit 1; }
  sed -i "s|^$key=.*|$line|" "$tree/etc/touchvane.conf"
done <"$stage/touchvane.settings"

ln -sf /lib/systemd/system/graphical.target "$tree/etc/systemd/system/default.target"

# The settings that persist, on the settings area mounted at /etc/touchterm
# (tools/terminal/root/read_only.py): the daemon's file through a link, the
# time servers as timesyncd's drop-in.  The root keeps the same files
# below the mount point, for a terminal whose area is missing.
if [[ ! -L $tree/etc/touchvane.conf ]]; then
  mv "$tree/etc/touchvane.conf" "$tree/etc/touchterm/touchvane.conf"
  ln -s touchterm/touchvane.conf "$tree/etc/touchvane.conf"
fi
mkdir -p "$tree/etc/systemd/timesyncd.conf.d"
ln -sf /etc/touchterm/timesyncd.conf "$tree/etc/systemd/timesyncd.conf.d/touchterm.conf"
rm -rf "$TT_IMAGE_SETTINGS_DIR"
mkdir -p "$TT_IMAGE_SETTINGS_DIR"
cp -a "$tree/etc/touchterm/." "$TT_IMAGE_SETTINGS_DIR/"

# Closed and quiet: no text console to log in on (nor one logind would
# start on another VT), none of the timers that write the disk or wait for
# a network repository the terminal does not have.
for unit in getty@.service autovt@.service apt-daily.timer apt-daily-upgrade.timer \
    apt-daily.service apt-daily-upgrade.service dpkg-db-backup.timer dpkg-db-backup.service \
    e2scrub_all.timer e2scrub_all.service e2scrub_reap.service fstrim.timer fstrim.service; do
  ln -sf /dev/null "$tree/etc/systemd/system/$unit"
done

# The boot loader: GRUB for BIOS PCs, read from the partition by its core
# image, which sits between the master boot record and the partition.
# GRUB's core greets with "Welcome to GRUB!" before it reads its
# configuration; the terminal's copy is made with an empty greeting (the
# text's first byte a NUL), so that the screen stays dark until the kernel.
in_root 'mkdir -p /boot/grub/i386-pc /tmp/touchterm/grub && cp /usr/lib/grub/i386-pc/* /tmp/touchterm/grub/ &&
  cp /usr/lib/grub/i386-pc/*.mod /usr/lib/grub/i386-pc/*.lst /boot/grub/i386-pc/'
python3 - "$stage/grub/kernel.img" <<'PATCH'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
at = data.find(b'Welcome to GRUB!')
if at < 0 or data.find(b'Welcome to GRUB!', at + 1) >= 0:
    sys.exit('finish-root: no single greeting in ' + path)
data[at] = 0
open(path, 'wb').write(data)
PATCH
in_root 'grub-mkimage -d /tmp/touchterm/grub -O i386-pc -o /boot/grub/i386-pc/core.img -p "(,msdos1)/boot/grub" biosdisk part_msdos ext2'
mkdir -p "$TT_IMAGE_GRUB_DIR"
cp "$tree/usr/lib/grub/i386-pc/boot.img" "$tree/boot/grub/i386-pc/core.img" "$TT_IMAGE_GRUB_DIR/"

# The disk controllers of small x86 boards (SATA, the PATA chipsets of
# VIA, AMD Geode, SiS, RDC/Vortex86, CompactFlash on IDE), beside the
# PC's IDE that the root recipe puts in.
cat >>"$tree/etc/initramfs-tools/modules" <<'MODULES'
ahci
pata_via
pata_cs5536
pata_cs5535
pata_sis
pata_rdc
pata_amd
pata_atiixp
MODULES
in_root 'update-initramfs -u -k all'

# What dpkg would leave out from now on (etc/dpkg/dpkg.cfg.d/touchterm-lean),
# taken out of what debootstrap installed; apt's caches, which it rebuilds.
sed -n 's/^path-exclude=//p' "$tree/etc/dpkg/dpkg.cfg.d/touchterm-lean" | while read -r pattern; do
  rm -rf "$tree"$pattern
done
rm -f "$tree"/var/cache/apt/*.bin
rm -rf "$stage"
