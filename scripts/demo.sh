#!/bin/bash
# Demonstration with nothing attached: installs what is missing, builds, then
# shows touchvane driven by the panel simulator and glassview showing a local
# desktop.  --real-uinput aims the daemon at this machine's /dev/uinput
# instead of the recording stand-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" >/dev/null
bash "$root/tools/touchvane/demo.sh" "$root/build/release" "$@"
bash "$root/tools/glassview/demo.sh" "$root/build/release"
