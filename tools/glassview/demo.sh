#!/bin/bash
# glassview showing a local desktop: TigerVNC's Xvnc (an X display that is
# also a VNC server, on a unix socket) with a few X clients on it, and the
# viewer on its own Xvfb.  Saves a screenshot of the viewer's display and
# prints its path; everything started here is stopped on the way out.
#   bash tools/glassview/demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: glassview-demo.sh BUILD_DIR}" && pwd)
viewer=$build/glassview/glassview
[[ -x $viewer ]] || { echo "glassview-demo: $viewer is missing (build first)" >&2; exit 1; }

work=$(mktemp -d /tmp/glassview-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts an X server with -displayfd and sets $display to its name.
start_x() {
  local fifo=$work/displayfd.$RANDOM
  mkfifo "$fifo"
  "$@" -displayfd 3 3>"$fifo" >"$work/x.log" 2>&1 &
  pids+=($!)
  read -r -t 20 number <"$fifo" || { echo "glassview-demo: $1 did not start" >&2; exit 1; }
  display=:$number
}

echo "== glassview against a local desktop"
start_x Xvnc -geometry 800x600 -depth 24 -rfbport -1 -rfbunixpath "$work/vnc.sock" \
  -SecurityTypes None -desktop "demo desktop" -nolisten tcp
desktop=$display
export XAUTHORITY=/dev/null
convert -size 800x600 gradient:SkyBlue-DarkSlateBlue "$work/background.png"
# display exits with 1 once it has set the background.
DISPLAY=$desktop display -window root "$work/background.png" >/dev/null 2>&1 || true
DISPLAY=$desktop xlogo -geometry 300x300+40+40 >/dev/null 2>&1 & pids+=($!)
DISPLAY=$desktop xclock -geometry 200x200+400+60 -update 1 >/dev/null 2>&1 & pids+=($!)
DISPLAY=$desktop xeyes -geometry 200x120+420+320 >/dev/null 2>&1 & pids+=($!)

start_x Xvfb -screen 0 1024x768x24 -nolisten tcp
screen=$display
for _ in $(seq 100); do [[ -S $work/vnc.sock ]] && break; sleep 0.1; done
DISPLAY=$screen "$viewer" "$work/vnc.sock" >"$work/viewer.log" 2>&1 &
viewer_pid=$!
pids+=($viewer_pid)

window=
for _ in $(seq 100); do
  window=$(DISPLAY=$screen xdotool search --onlyvisible --name '^demo desktop$' 2>/dev/null | head -1) || true
  [[ -n $window ]] && break
  kill -0 "$viewer_pid" 2>/dev/null || { cat "$work/viewer.log" >&2; exit 1; }
  sleep 0.1
done
[[ -n $window ]] || { echo "glassview-demo: no viewer window" >&2; exit 1; }
sleep 2   # the first full update and a clock tick or two

shot=$build/glassview-demo.png
DISPLAY=$screen xwd -silent -id "$window" | convert xwd:- "$shot"
DISPLAY=$screen xwininfo -id "$window" | sed -n 's/^  \(Width\|Height\): /  window \1: /p'
echo "  viewer log: $(grep -c . "$work/viewer.log") lines, last: $(tail -n 1 "$work/viewer.log")"
echo "  screenshot of the viewer's window: $shot"
