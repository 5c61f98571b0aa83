#!/bin/bash
# Takes the test bed's console (a root shell on ttyS0, which the root
# recipe gives every root) out of the terminal's image: TREE ARCH.
set -euo pipefail
tree=$1
systemctl --root="$tree" disable tt-console.service
rm -f "$tree/etc/systemd/system/tt-console.service" "$tree/usr/local/sbin/tt-console"
