#!/bin/bash
# touchvane with nothing attached: the panel simulator plays a tap, a drag
# and a long press (right-click emulation on) into `touchvane -f`, which runs
# isolated (its /etc/touchvane.conf and PID file live in a temp directory)
# with the uinput recording stand-in; then the events its virtual pointer
# received are printed the way evtest shows them.
#
#   bash tools/touchvane/demo.sh BUILD_DIR [--real-uinput]
#
# --real-uinput: the daemon opens this machine's /dev/uinput instead of the
# stand-in, so the simulated touches move a real pointer.  Needs root.
set -euo pipefail

usage() {
  echo "usage: touchvane-demo.sh BUILD_DIR [--real-uinput]" >&2
  exit 2
}
(($# >= 1 && $# <= 2)) || usage
build=$(cd "$1" && pwd)
real_uinput=false
if (($# == 2)); then
  [[ $2 == --real-uinput ]] || usage
  real_uinput=true
fi
tools=$(cd "$(dirname "$0")" && pwd)
touchvane=$build/touchvane/touchvane
panel_sim=$build/tools/touchvane/panel_sim/panel-sim
recorder=$build/tools/touchvane/uinput_recorder/libuinput-recorder.so
decode=$build/tools/touchvane/uinput_recorder/uinput-decode
isolate=$tools/isolate/touchvane-isolate

if [[ $(id -u) -ne 0 ]]; then
  echo "touchvane-demo: the daemon and its isolation need root (try sudo)" >&2
  exit 1
fi
for program in "$touchvane" "$panel_sim" "$recorder" "$decode"; do
  [[ -e $program ]] || { echo "touchvane-demo: $program is not built" >&2; exit 1; }
done
if $real_uinput && [[ ! -e /dev/uinput ]]; then
  echo "touchvane-demo: this machine has no /dev/uinput (modprobe uinput?)" >&2
  exit 1
fi

work=$(mktemp -d /tmp/touchvane-demo.XXXXXX)
sim_pid= daemon_pid=
cleanup() {
  [[ -n $daemon_pid ]] && kill "$daemon_pid" 2>/dev/null || true
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 130" INT TERM

# The daemon's own file, as it would create it, with right clicks on.
mkdir -p "$work/etc"
sed 's/^rightclick_enable=.*/rightclick_enable=1/' "$tools/../../touchvane/touchvane.conf" \
  > "$work/etc/touchvane.conf"

# What the panel does, once the daemon has sent its eight handshake bytes.
cat > "$work/gestures" <<'SCRIPT'
wait-rx 8 10000
sleep 200
interval 40
echo [panel] tap at X 500, Y 700
tap 500 700 120
sleep 300
echo [panel] drag from X 300, Y 300 to X 900, Y 900
drag 300 300 900 900 600
sleep 300
echo [panel] long press at X 600, Y 600
hold 600 600 1200
sleep 1200
echo [panel] done
SCRIPT

# The simulator's first line is its device; the rest, its narration, goes
# to the terminal as it plays and into panel.out for the end of the script.
coproc panel { exec "$panel_sim" --script "$work/gestures"; }
sim_pid=$panel_PID
exec {narration}<&"${panel[0]}"  # coproc descriptors do not reach subshells
read -r -t 10 device <&"$narration" || true
[[ $device == /dev/* ]] || { echo "touchvane-demo: panel-sim did not start" >&2; exit 1; }
tee "$work/panel.out" <&"$narration" &

echo "=== panel simulator on $device; touchvane -f -s $device"
if $real_uinput; then
  pointer=(env)
  echo "=== the daemon's pointer is a real uinput device"
else
  pointer=(env LD_PRELOAD="$recorder" UINPUT_RECORDER_PATH=/dev/uinput
           UINPUT_RECORDER_FILE="$work/pointer.rec")
fi
echo
"$isolate" "$work" -- "${pointer[@]}" "$touchvane" -f -s "$device" &
daemon_pid=$!

until grep -q '^\[panel\] done' "$work/panel.out" 2>/dev/null; do
  kill -0 "$daemon_pid" 2>/dev/null || { echo "touchvane-demo: the daemon ended early" >&2; exit 1; }
  sleep 0.1
done

kill -TERM "$daemon_pid"
status=0
wait "$daemon_pid" || status=$?
daemon_pid=
echo
echo "=== touchvane ended with status $status (its status after a termination signal)"

if $real_uinput; then
  echo "=== the events went to the real pointer device \"touchvane\""
else
  echo "=== what the virtual pointer received"
  "$decode" "$work/pointer.rec"
fi
