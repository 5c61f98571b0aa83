#!/bin/bash
# Demonstration with nothing attached: installs what is missing, builds, then
# shows touchvane driven by the panel simulator, glassview showing a local
# desktop, and the whole terminal in qemu (tools/terminal/road).
# --real-uinput aims the daemon at this machine's /dev/uinput instead of the
# recording stand-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" >/dev/null
bash "$root/tools/touchvane/demo.sh" "$root/build/release" "$@"
bash "$root/tools/glassview/demo.sh" "$root/build/release"
echo
echo "=== the whole terminal in a virtual machine"
"$root/tools/terminal/road/boot-terminal" "$root/build/release" \
  --script "$root/tools/terminal/road/demo.txt" || echo "(the virtual terminal could not run here)"
