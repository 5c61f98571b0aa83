#!/bin/bash
# Builds the terminal's root file system from Debian's packages:
#   make-root.sh OUT_DIR
# leaves OUT_DIR/root (the tree the guest mounts over 9p) and keeps the
# downloaded packages in OUT_DIR/debs, so a rebuild needs no network.  The
# root is rebuilt only when this recipe changes (OUT_DIR/root.stamp holds the
# recipe's checksum).  Needs root (debootstrap creates device nodes and
# chroots); runs itself through sudo otherwise.
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
suite=${ROAD_SUITE:-bookworm}
mirror=${ROAD_MIRROR:-http://deb.debian.org/debian}

# What the terminal runs, beyond minbase: the X server with its dummy video
# and evdev input drivers, the viewer's libraries, the remote desktop
# (Xvnc), the tools the checks drive it with, and busybox for the initramfs.
packages=(
  xserver-xorg-core xserver-xorg-video-dummy xserver-xorg-input-evdev
  xkb-data x11-xkb-utils
  libgtk2.0-0 libvncclient1
  tigervnc-standalone-server
  xdotool x11-utils
  busybox
)

if [[ $(id -u) -ne 0 ]]; then exec sudo "$0" "$@"; fi

recipe=$(printf '%s\n' "$suite" "$mirror" "${packages[@]}" | cat - "$0" | sha256sum | cut -d' ' -f1)
if [[ -f $out/root.stamp && $(cat "$out/root.stamp") == "$recipe" && -x $out/root/usr/bin/Xvnc ]]; then
  exit 0
fi

rm -rf "$out/root" "$out/root.stamp"
mkdir -p "$out/debs" "$out/root"
include=$(IFS=,; echo "${packages[*]}")
echo "debootstrap: building the terminal's root in $out/root"
start=$SECONDS
# Recommends stay out, as on a lean terminal.
if ! debootstrap --variant=minbase --include="$include" --cache-dir="$out/debs" \
      "$suite" "$out/root" "$mirror" >"$out/debootstrap.log" 2>&1; then
  tail -n 30 "$out/debootstrap.log" >&2
  echo "debootstrap failed (log: $out/debootstrap.log)" >&2
  exit 1
fi
# Trim what the guest never reads.
rm -rf "$out/root/usr/share/doc" "$out/root/usr/share/man" "$out/root/usr/share/locale" \
       "$out/root/var/cache/apt/archives"/*.deb
echo "$recipe" >"$out/root.stamp"
echo "debootstrap: done in $((SECONDS - start)) s"
