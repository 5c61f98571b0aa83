#!/bin/bash
# Builds the Debian packages touchvane, glassview and touchcal the Debian way
# (debian/, dpkg-buildpackage -b): for amd64 on this machine, and for i386
# natively in a 32-bit Debian chroot (debootstrap --arch=i386), where the
# static touchvane against musl is built too.  lintian looks at each package.
#
#   bash scripts/package.sh            all six packages and the static daemon
#   bash scripts/package.sh amd64      only this machine's three
#   bash scripts/package.sh i386       only the chroot's three and the static daemon
#   bash scripts/package.sh root-i386  a 32-bit Debian root with the i386
#                                      packages installed, and an X server and
#                                      Xvnc to use them with, as a disk image
#
# Results in build/package/out/: the .deb files, touchvane-static-i386,
# lintian.txt and (root-i386) root-i386.img.  A build whose sources have not
# changed since the last run is skipped.  The chroot is made on first use and kept in
# build/package/chroot-i386 (remove it to start afresh).  Needs root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/package
out=$work/out
jobs=$(nproc)
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
mirror=http://deb.debian.org/debian
suite=bookworm
chroot=$work/chroot-i386
chroot_packages=(debhelper cmake pkgconf libgtk2.0-dev libvncserver-dev musl-tools)
# The root the packages are installed into, with what the viewer needs to
# show something: an X server, a VNC server, a picture and a camera.
root_packages=(xvfb xauth tigervnc-standalone-server x11-xserver-utils x11-apps x11-utils)

arches=("$@")
((${#arches[@]})) || arches=(amd64 i386)

bash "$root/scripts/install-deps.sh"
mkdir -p "$out"
# One run at a time: tests may ask for the i386 side side by side.
exec 9>"$work/.lock"
flock 9

# What a build starts from, for skipping builds whose sources and recipe
# have not changed since the last one (the stamps in build/package).
sources_hash() {
  tar -C "$root" --exclude=./build --exclude=./.git --sort=name --mtime=@0 --owner=0 --group=0 \
    -cf - . | sha256sum | cut -d' ' -f1
}

# True when the stamp $1 holds $2 (and records nothing); else false.
up_to_date() {
  [[ -f $work/$1.stamp && $(cat "$work/$1.stamp") == "$2" ]]
}

# A clean copy of the sources to build from: dpkg-buildpackage writes into
# the tree and next to it.
stage_sources() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir/touchterm-$version"
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$dir/touchterm-$version" -xf -
}

collect() {
  local dir=$1 arch=$2
  for p in touchvane glassview touchcal touchterm-kiosk; do
    cp "$dir/${p}_${version}_$arch.deb" "$out/"
  done
}

build_amd64() {
  local hash
  hash=$(sources_hash)
  if up_to_date amd64 "$hash" && [[ -f $out/touchvane_${version}_amd64.deb ]]; then
    echo "=== amd64 packages: up to date"
    return
  fi
  echo "=== amd64 packages"
  stage_sources "$work/amd64"
  (cd "$work/amd64/touchterm-$version" && dpkg-buildpackage -b -uc -us -j"$jobs") \
    >"$work/amd64/build.log" 2>&1 || { tail -40 "$work/amd64/build.log"; exit 1; }
  collect "$work/amd64" amd64
  echo "$hash" >"$work/amd64.stamp"
}

# Runs a command inside a chroot (the build chroot unless ROOT is set), with
# /proc mounted in a mount namespace of its own, so nothing stays mounted
# afterwards.
in_chroot() {
  unshare --mount --propagation private -- /bin/sh -c '
    chroot=$1; shift
    mount -t proc proc "$chroot/proc"
    exec chroot "$chroot" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"
  ' in_chroot "${ROOT:-$chroot}" "$@"
}

make_chroot() {
  local stamp=$chroot/.touchterm-chroot
  local want="$suite i386 ${chroot_packages[*]}"
  if [[ -f $stamp && $(cat "$stamp") == "$want" ]]; then
    return
  fi
  echo "=== making the i386 chroot (debootstrap $suite)"
  rm -rf "$chroot"
  debootstrap --arch=i386 --variant=buildd "$suite" "$chroot" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -40 "$work/debootstrap.log"; exit 1; }
  in_chroot apt-get -qq update
  in_chroot env DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends \
    "${chroot_packages[@]}" >"$work/chroot-packages.log" 2>&1 ||
    { tail -40 "$work/chroot-packages.log"; exit 1; }
  in_chroot apt-get -qq clean
  echo "$want" >"$stamp"
}

build_i386() {
  local hash
  make_chroot
  hash=$(sources_hash)
  if up_to_date i386 "$hash" && [[ -f $out/touchvane-static-i386 ]]; then
    echo "=== i386 packages and the static touchvane: up to date"
    return
  fi
  echo "=== i386 packages and the static touchvane, in the chroot"
  stage_sources "$chroot/build"
  in_chroot /bin/sh -c "cd /build/touchterm-$version && dpkg-buildpackage -b -uc -us -j$jobs" \
    >"$chroot/build/build.log" 2>&1 || { tail -40 "$chroot/build/build.log"; exit 1; }
  collect "$chroot/build" i386
  in_chroot /bin/sh -c "
    cmake -S /build/touchterm-$version -B /build/musl -DCMAKE_BUILD_TYPE=MinSizeRel \
      -DCMAKE_TOOLCHAIN_FILE=/build/touchterm-$version/tools/touchvane/static/musl.cmake &&
    cmake --build /build/musl --target touchvane -j$jobs" \
    >"$chroot/build/static.log" 2>&1 || { tail -40 "$chroot/build/static.log"; exit 1; }
  strip -o "$out/touchvane-static-i386" "$chroot/build/musl/touchvane/touchvane"
  echo "$hash" >"$work/i386.stamp"
}

# A fresh minimal i386 Debian with the i386 packages installed by dpkg, as
# an ext4 image for the real-kernel bed (mke2fs copies the tree in).
make_root_i386() {
  local tree=$work/root-i386 image=$out/root-i386.img hash
  build_i386
  hash=$(cat "$out"/*_"${version}"_i386.deb | sha256sum | cut -d' ' -f1)
  hash="$hash $suite ${root_packages[*]}"
  if up_to_date root-i386 "$hash" && [[ -f $image ]]; then
    echo "=== the i386 root: up to date"
    return
  fi
  echo "=== the i386 root with the packages installed"
  rm -rf "$tree" "$image"
  debootstrap --arch=i386 --variant=minbase --include="$(IFS=,; echo "${root_packages[*]}")" \
    "$suite" "$tree" "$mirror" >"$work/root-debootstrap.log" 2>&1 ||
    { tail -40 "$work/root-debootstrap.log"; exit 1; }
  cp "$out/touchvane_${version}_i386.deb" "$out/glassview_${version}_i386.deb" \
    "$out/touchcal_${version}_i386.deb" "$tree/tmp/"
  # apt takes the packages' dependencies from the archive, as on a terminal.
  ROOT=$tree in_chroot /bin/sh -c 'apt-get -qq update && DEBIAN_FRONTEND=noninteractive
    apt-get -y --no-install-recommends install /tmp/touchvane_*.deb /tmp/glassview_*.deb \
      /tmp/touchcal_*.deb &&
    rm /tmp/*.deb' \
    >"$work/root-dpkg.log" 2>&1 || { cat "$work/root-dpkg.log"; exit 1; }
  rm -rf "$tree/var/cache/apt/archives"/*.deb "$tree/var/lib/apt/lists"/*_Packages
  mke2fs -q -t ext4 -L root -d "$tree" "$image" 1G
  rm -rf "$tree"
  echo "$hash" >"$work/root-i386.stamp"
}

for arch in "${arches[@]}"; do
  case $arch in
    amd64) build_amd64 ;;
    i386) build_i386 ;;
    root-i386) make_root_i386; continue ;;
    *) echo "unknown architecture: $arch" >&2; exit 2 ;;
  esac
done

built=()
for arch in "${arches[@]}"; do
  [[ $arch == root-i386 ]] || built+=("$arch")
done
((${#built[@]})) || exit 0
echo "=== lintian"
: >"$out/lintian.txt"
for arch in "${built[@]}"; do
  for p in touchvane glassview touchcal touchterm-kiosk; do
    deb=$out/${p}_${version}_$arch.deb
    echo "--- $(basename "$deb")" >>"$out/lintian.txt"
    # root is fine here: lintian only unpacks the package.
    lintian --display-info --display-experimental --pedantic "$deb" 2>&1 |
      grep -v 'running with root privileges' >>"$out/lintian.txt" || true
  done
done
cat "$out/lintian.txt"
ls -l "$out"
