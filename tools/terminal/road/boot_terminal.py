"""Boots the whole terminal in qemu, as the road test does, and plays
gestures into it by hand:

    tools/terminal/road/boot-terminal [BUILD_DIR] [--script FILE]

BUILD_DIR (default build/release) is a release build tree inside the
source tree.  The first run builds the guest's root from Debian's packages
(see make-root.sh, about a minute); later runs reuse it.  Then
each line read (from FILE, or typed here) is one of:

    tap 1000 1000 | drag 200 300 1200 1500 | hold 1500 1200 | ...
                      a panel-sim command (see tools/README.md), played
                      into the terminal's touch panel
    !COMMAND          a shell command in the guest, e.g.
                      !DISPLAY=:0 xdotool key a shift+z Return
    wait MS           a pause
    quit              ends the machine (so does the end of the input)

After each line, what arrived on the remote desktop (Xvnc :1's root
window) is printed: buttons, motion, keys.  The terminal's logs, and the
events, stay in the work directory that is printed at the start.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

from ..vm import vm
from . import road

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))


def main():
    parser = argparse.ArgumentParser(prog='boot-terminal', description='Boot the whole terminal and play gestures.')
    parser.add_argument('build_dir', nargs='?', default=os.path.join(SOURCE_DIR, 'build',
                                                                     'release'))
    parser.add_argument('--script', help='a file of lines to play instead of standard input')
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    problem = vm.qemu_missing('amd64')
    if problem:
        print('boot-terminal: qemu cannot run here: %s' % problem, file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix='terminal-')
    print('work directory: %s' % work)
    panel_sim = os.path.join(build_dir, 'tools', 'touchvane', 'panel_sim', 'panel-sim')
    panel = subprocess.Popen([panel_sim, '--log', os.path.join(work, 'panel.log')],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    try:
        pty = panel.stdout.readline().strip()
        with road.Terminal(SOURCE_DIR, build_dir, os.path.join(work, 'road'), pty) as terminal:
            print('preparing and booting the terminal ...', flush=True)
            prepared, boot, up = terminal.up()
            print('machine prepared in %.1f s, booted in %.1f s, terminal up in %.1f s; '
                  'the remote desktop shows at (%d, %d) on the terminal\'s screen'
                  % (prepared, boot, up, *terminal.origin))
            probe = os.path.join(build_dir, 'tools', 'terminal', 'road', 'road-probe')
            events = os.path.join(terminal.work_dir, 'remote.events')
            terminal.machine.output('(%s watch :1 > /road/remote.events 2>&1 &)' % probe)
            wait_ready(events)
            play(terminal, panel, events, open(args.script) if args.script else sys.stdin)
    finally:
        panel.kill()
        panel.wait()
    return 0


def wait_ready(path, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and open(path).read().startswith('ready\n'):
            return
        time.sleep(0.2)
    raise vm.BedError('road-probe watch :1 did not start')


def play(terminal, panel, events, lines):
    interactive = lines.isatty()
    seen = 0
    while True:
        if interactive:
            print('> ', end='', flush=True)
        line = lines.readline()
        if not line or line.strip() == 'quit':
            return
        line = line.strip()
        if not line:
            continue
        if line.startswith('#'):
            print(line.lstrip('# '))  # a script's narration
            continue
        if not interactive:
            print('> ' + line)
        if line.startswith('!'):
            status, out = terminal.machine.run(line[1:], timeout=120)
            print(out, end='')
            if status:
                print('(status %d)' % status)
        elif line.startswith('wait '):
            time.sleep(int(line.split()[1]) / 1000)
        else:
            panel.stdin.write(line + '\n')
            panel.stdin.flush()
            print('panel: ' + panel.stdout.readline().strip())
        time.sleep(0.5)  # let the events land
        seen = show_new_events(events, seen)


def show_new_events(path, seen):
    """Prints the remote desktop's events after the first seen lines,
    motion folded into one line per run; gives the new count."""
    with open(path) as f:
        lines = [line.split() for line in f if line.endswith('\n')][seen:]
    moves = []
    for words in lines:
        if words[0] == 'motion':
            moves.append('(%s,%s)' % (words[1], words[2]))
            continue
        if moves:
            print('  :1 motion %s' % ' '.join(moves[:3] + (['...', moves[-1]] if len(moves) > 3
                                                          else [])))
            moves = []
        if words[0] in ('press', 'release'):
            print('  :1 button %s %s at (%s, %s)' % (words[1], words[0], words[2], words[3]))
        elif words[0].startswith('key-'):
            print('  :1 %s %s' % (words[0], words[1]))
    if moves:
        print('  :1 motion %s' % ' '.join(moves[:3] + (['...', moves[-1]] if len(moves) > 3
                                                      else [])))
    return seen + len(lines)


if __name__ == '__main__':
    sys.exit(main())
