#!/bin/sh
# Brings the terminal up inside the guest, as its start-up would:
#   terminal-up.sh BUILD_DIR [LOG_DIR]
# touchvane on /dev/ttyS1 (the panel), the X server on :0 (dummy video at
# 1024x768, the daemon's pointer through evdev as the core pointer), the
# remote desktop (Xvnc :1, 800x600, on the loopback only, its root painted
# with road-probe's pattern) and glassview on :0 showing it.  Logs go to
# LOG_DIR (default /tmp/road).  Prints "terminal-up EVENT_NODE X Y" when the
# viewer's picture is on the screen, X Y being where its drawing area sits
# on :0; exits non-zero with a message naming the step that failed.
set -eu
build=$1
logs=${2:-/tmp/road}
mkdir -p "$logs"
probe=$build/tools/terminal/road/road-probe

fail() {
  echo "terminal-up: $*" >&2
  exit 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  tenths=$1
  shift
  while ! "$@" >/dev/null 2>&1; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

# The panel's settings: the daemon's default file with the panel on ttyS1,
# right-click emulation on, and a calibration that is not the default, so
# the X server's mapping shows the device's axis ranges at work.
source=$(cd "$(dirname "$0")/../../.." && pwd)
sed -e 's|^serial_device=.*|serial_device=/dev/ttyS1|' -e 's/^rightclick_enable=.*/rightclick_enable=1/' \
    -e 's/^ymin=.*/ymin=143/' -e 's/^ymax=.*/ymax=2190/' \
    "$source/touchvane/touchvane.conf" >/etc/touchvane.conf

# The daemon makes a terminal line raw itself but keeps its speed, which is
# the integrator's to set: the panel's 19200 baud.
stty -F /dev/ttyS1 raw -echo 19200
"$build/touchvane/touchvane" >"$logs/touchvane.log" 2>&1 || fail "touchvane did not start"
node_of_touchvane() {
  awk '/^N: Name="touchvane"/ { hit = 1 }
       hit && /^H: Handlers=/ { for (i = 2; i <= NF; i++) if ($i ~ /^event/) print "/dev/input/" $i; exit }' \
    /proc/bus/input/devices
}
has_node() { [ -n "$(node_of_touchvane)" ]; }
wait_for 100 has_node || fail "no touchvane input device"
node=$(node_of_touchvane)
wait_for 50 test -c "$node" || fail "no $node"

cat >"$logs/xorg.conf" <<EOF
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "video"
  Driver "dummy"
  VideoRam 16384
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5-1000
  VertRefresh 5-200
  Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "video"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768"
    Virtual 1024 768
  EndSubSection
EndSection
Section "InputDevice"
  Identifier "touch"
  Driver "evdev"
  Option "Device" "$node"
EndSection
Section "ServerLayout"
  Identifier "terminal"
  Screen "screen"
  InputDevice "touch" "CorePointer"
EndSection
EOF
Xorg :0 -config "$logs/xorg.conf" -logfile "$logs/Xorg.0.log" -nolisten tcp -noreset \
  -novtswitch -sharevts >"$logs/Xorg.0.out" 2>&1 &
Xvnc :1 -geometry 800x600 -depth 24 -SecurityTypes None -interface 127.0.0.1 -nolisten tcp \
  -desktop remote >"$logs/Xvnc.1.log" 2>&1 &
wait_for 300 xdpyinfo -display :0 || fail "the X server on :0 did not come up (see $logs/Xorg.0.log)"
wait_for 300 xdpyinfo -display :1 || fail "Xvnc :1 did not come up (see $logs/Xvnc.1.log)"
"$probe" paint :1 || fail "cannot paint :1"

DISPLAY=:0 "$build/glassview/glassview" 127.0.0.1:1 >"$logs/glassview.log" 2>&1 &
wait_for 600 "$probe" locate :0 || fail "glassview's picture did not appear on :0"
echo "terminal-up $node $("$probe" locate :0)"
