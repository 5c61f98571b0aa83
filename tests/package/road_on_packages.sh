#!/bin/sh
# The road of one touch (tests/road) run on the programs of the amd64
# packages instead of the build tree's: a tree shaped like a build tree
# whose touchvane and glassview are the ones the .deb files hold, the rest
# (the probe, the guest's root) the build tree's own.
#   road_on_packages.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1 build_dir=$2
bash "$source_dir/scripts/package.sh" amd64 >/dev/null
out=$source_dir/build/package/out
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
tree=$build_dir/package-road
rm -rf "$tree"
mkdir -p "$tree/unpacked" "$tree/touchvane" "$tree/glassview"
for p in touchvane glassview; do
  dpkg-deb -x "$out/${p}_${version}_amd64.deb" "$tree/unpacked"
done
ln -s "$tree/unpacked/usr/sbin/touchvane" "$tree/touchvane/touchvane"
ln -s "$tree/unpacked/usr/bin/glassview" "$tree/glassview/glassview"
ln -s "$build_dir/tools" "$tree/tools"
mkdir -p "$build_dir/road"  # the guest root, made by the road test or now
ln -s "$build_dir/road" "$tree/road"
cd "$source_dir/tests/road"
BUILD_DIR=$tree exec python3 -m unittest -v test_road
