#!/bin/bash
# The whole test suite: installs what is missing, builds four trees and runs
# CTest in each.
#   build/release  gcc, -Werror, everything
#   build/asan     clang with ASan+UBSan, plus the bounded libFuzzer runs
#                  (the sanitizers' options are built in: tests/sanitizer_options.cc)
#   build/m32      32-bit x86 touchvane with its stand-ins and tests
#   build/musl     touchvane alone, static against musl
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
jobs=$(nproc)

configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -DTT_WERROR=ON "$@" >/dev/null
  cmake --build "$root/build/$dir" -j"$jobs" >/dev/null
}
configure_and_build release
configure_and_build asan -DTT_SANITIZE=ON -DTT_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
configure_and_build m32 -DTT_M32=ON
configure_and_build musl -DCMAKE_TOOLCHAIN_FILE="$root/tools/touchvane/static/musl.cmake"

status=0
for tree in release asan m32 musl; do
  echo "=== tests in build/$tree"
  (cd "$root/build/$tree" && ctest --output-on-failure -j"$jobs") || status=1
done
exit $status
