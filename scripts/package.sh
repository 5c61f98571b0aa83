#!/bin/bash
# Builds the Debian packages touchvane and glassview the Debian way
# (debian/, dpkg-buildpackage -b): for amd64 on this machine, and for i386
# natively in a 32-bit Debian chroot (debootstrap --arch=i386), where the
# static touchvane against musl is built too.  lintian looks at each package.
#
#   bash scripts/package.sh            all four packages and the static daemon
#   bash scripts/package.sh amd64      only this machine's two
#   bash scripts/package.sh i386       only the chroot's two and the static daemon
#
# Results in build/package/out/: the .deb files, touchvane-static-i386 and
# lintian.txt.  The chroot is made on first use and kept in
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

arches=("$@")
((${#arches[@]})) || arches=(amd64 i386)

bash "$root/scripts/install-deps.sh"
mkdir -p "$out"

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
  for p in touchvane glassview; do
    cp "$dir/${p}_${version}_$arch.deb" "$out/"
  done
}

build_amd64() {
  echo "=== amd64 packages"
  stage_sources "$work/amd64"
  (cd "$work/amd64/touchterm-$version" && dpkg-buildpackage -b -uc -us -j"$jobs") \
    >"$work/amd64/build.log" 2>&1 || { tail -40 "$work/amd64/build.log"; exit 1; }
  collect "$work/amd64" amd64
}

# Runs a command inside the chroot, with /proc mounted in a mount namespace
# of its own, so nothing stays mounted afterwards.
in_chroot() {
  unshare --mount --propagation private -- /bin/sh -c '
    chroot=$1; shift
    mount -t proc proc "$chroot/proc"
    exec chroot "$chroot" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"
  ' in_chroot "$chroot" "$@"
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
  make_chroot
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
}

for arch in "${arches[@]}"; do
  case $arch in
    amd64) build_amd64 ;;
    i386) build_i386 ;;
    *) echo "unknown architecture: $arch" >&2; exit 2 ;;
  esac
done

echo "=== lintian"
: >"$out/lintian.txt"
for arch in "${arches[@]}"; do
  for p in touchvane glassview; do
    deb=$out/${p}_${version}_$arch.deb
    echo "--- $(basename "$deb")" >>"$out/lintian.txt"
    # root is fine here: lintian only unpacks the package.
    lintian --display-info --display-experimental --pedantic "$deb" 2>&1 |
      grep -v 'running with root privileges' >>"$out/lintian.txt" || true
  done
done
cat "$out/lintian.txt"
ls -l "$out"
