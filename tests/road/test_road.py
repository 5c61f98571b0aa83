"""The road of one touch, with every part real: panel-sim on the host plays
the panel on the guest's /dev/ttyS1; touchvane turns its packets into the
kernel's uinput pointer; the X server on :0 takes that pointer through
evdev; glassview on :0 shows Xvnc :1 and forwards what reaches its window.
Everything that happens is read back where it ends: on :1's root window
(road-probe watch), and for the latency also at the daemon's evdev device
and at the X server on :0 (road-probe evdev, road-probe raw).

One machine for all the checks, booted once (see tools/terminal/road).
The checks run in the order of their names: the long press comes late,
after the checks that its right click could disturb.
"""

import os
import statistics
import sys
import time
import unittest

import testbed
from terminal.road import road
from terminal.vm import vm
from testbed import touchvane

BUILD_DIR = os.environ['BUILD_DIR']
PROBE = os.path.join(BUILD_DIR, 'tools', 'terminal', 'road', 'road-probe')
BUTTON1_STATE = 256  # Button1Mask in a motion event's state

box = None
panel = None
terminal = None


def setUpModule():
    global box, panel, terminal
    problem = vm.qemu_missing('amd64')
    if problem:
        raise unittest.SkipTest('qemu cannot run here: ' + problem)
    box = touchvane.Sandbox()
    panel = box.panel()
    terminal = road.Terminal(touchvane.SOURCE_DIR, BUILD_DIR, os.path.join(box.path, 'road'),
                             panel.path)
    started = time.monotonic()
    prepared, boot, up = terminal.up(timeout=testbed.scaled(300))
    machine = terminal.machine
    for name, command in [('remote', 'watch :1'), ('server', 'raw :0'),
                          ('device', 'evdev ' + terminal.node)]:
        machine.output('(%s %s > /road/%s.events 2>&1 &)' % (PROBE, command, name))
    testbed.wait_until(lambda: all(Events(n).lines() == [['ready']]
                                   for n in ('remote', 'server', 'device')),
                       60, what='the probes', interval=0.2)
    print('\nroad: machine prepared in %.1f s, booted in %.1f s, terminal up in %.1f s, '
          'probes ready after %.1f s' % (prepared, boot, up, time.monotonic() - started),
          file=sys.stderr)


def tearDownModule():
    if terminal:
        terminal.close()
    if box:
        box.close()


class Events:
    """One probe's lines (split into words), read on the host through the
    shared work directory; since() gives those after a mark."""

    def __init__(self, name):
        self.path = os.path.join(terminal.work_dir, name + '.events')

    def lines(self):
        with open(self.path) as f:
            return [line.split() for line in f if line.endswith('\n')]

    def mark(self):
        return len(self.lines())

    def since(self, mark):
        return self.lines()[mark:]

    def wait(self, mark, predicate, what, timeout=30):
        try:
            return testbed.wait_until(lambda: predicate(self.since(mark)) and self.since(mark),
                                      timeout, what=what, interval=0.1)
        except AssertionError as error:
            raise AssertionError('%s; seen: %s\n%s' % (error, self.since(mark), terminal.logs()))


def buttons(lines):
    """(kind, button, x, y) of the press and release lines."""
    return [(w[0], int(w[1]), int(w[2]), int(w[3])) for w in lines
            if w[0] in ('press', 'release')]


def remote_position(panel_x, panel_y):
    """Where on the remote desktop a touch at this panel position lands:
    its screen position on :0, less where glassview's picture begins."""
    x, y = road.screen_position(panel_x, panel_y, road.CALIBRATION)
    return x - terminal.origin[0], y - terminal.origin[1]


def pointer_on_terminal():
    words = terminal.machine.output('DISPLAY=:0 xdotool getmouselocation').split()
    values = dict(w.split(':') for w in words)
    return int(values['x']), int(values['y'])


def keys_pressed(lines):
    return [w[1] for w in lines if w[0] == 'key-press']


def keys_released(lines):
    return [w[1] for w in lines if w[0] == 'key-release']


def glassview_windows():
    """The viewer's mapped windows on :0 (the main window, and its menu while
    it is open)."""
    status, out = terminal.machine.run('DISPLAY=:0 xdotool search --onlyvisible --class glassview')
    return out.split() if status == 0 else []


class Road(unittest.TestCase):

    def test_1_remote_pixels_on_the_terminal_screen(self):
        # The whole remote desktop, and the terminal's screen, as their X
        # servers hold them.
        machine = terminal.machine
        machine.output('%s grab :1 0 0 %d %d > /road/remote.ppm' % (PROBE, *road.DESKTOP))
        machine.output('%s grab :0 0 0 %d %d > /road/screen.ppm' % (PROBE, *road.SCREEN))
        remote = read_ppm(os.path.join(terminal.work_dir, 'remote.ppm'))
        screen = read_ppm(os.path.join(terminal.work_dir, 'screen.ppm'))
        width, height = road.DESKTOP
        self.assertTrue(all(remote[y][x] == pattern(x, y) for y in range(height)
                            for x in range(width)), 'the remote desktop does not hold the pattern')
        ox, oy = terminal.origin

        # The desktop fits the terminal's screen: the viewer shows all of it.
        wrong = [(x, y) for y in range(height) for x in range(width)
                 if screen[oy + y][ox + x] != remote[y][x]]
        self.assertEqual(wrong[:5], [], '%d of %dx%d pixels differ' % (len(wrong), width, height))
        print('\nroad: the %dx%d desktop at (%d, %d) on the terminal\'s screen, pixel for pixel'
              % (width, height, ox, oy), file=sys.stderr)

    def test_2_tap_clicks_button_1_where_the_calibration_puts_it(self):
        remote = Events('remote')
        for panel_x, panel_y in [(1000, 1000), (300, 1500)]:
            with self.subTest(panel=(panel_x, panel_y)):
                mark = remote.mark()
                panel.cmd('tap %d %d 100' % (panel_x, panel_y))
                lines = remote.wait(mark, lambda l: len(buttons(l)) >= 2, 'the tap on :1')
                x, y = remote_position(panel_x, panel_y)
                self.assertEqual(buttons(lines), [('press', 1, x, y), ('release', 1, x, y)])
                self.assertEqual(pointer_on_terminal(),
                                 road.screen_position(panel_x, panel_y, road.CALIBRATION))
                time.sleep(1.2)  # the daemon's wait without data ends the touch

    def test_3_drag_moves_with_button_1_held(self):
        remote = Events('remote')
        mark = remote.mark()
        panel.cmd('drag 200 300 1200 1500 800')
        lines = remote.wait(mark, lambda l: any(w[0] == 'release' for w in l), 'the drag on :1')
        start, end = remote_position(200, 300), remote_position(1200, 1500)
        self.assertEqual(buttons(lines), [('press', 1, *start), ('release', 1, *end)])
        pressed = lines.index(next(w for w in lines if w[0] == 'press'))
        released = lines.index(next(w for w in lines if w[0] == 'release'))
        moves = [(int(w[1]), int(w[2]), int(w[3])) for w in lines[pressed:released]
                 if w[0] == 'motion']
        self.assertGreaterEqual(len(moves), 3, 'the drag made too few motions: %s' % lines)
        self.assertTrue(all(state == BUTTON1_STATE for _, _, state in moves), moves)
        xs = [x for x, _, _ in moves]
        self.assertEqual(xs, sorted(xs), 'the drag went back: %s' % moves)
        self.assertTrue(start[0] < xs[0] and xs[-1] <= end[0], moves)
        time.sleep(1.2)

    def test_4_keys_arrive_as_the_same_keysyms(self):
        remote = Events('remote')
        mark = remote.mark()
        typed = ['a', 'Shift_L', 'Z', '1', 'space', 'BackSpace', 'Return']
        terminal.machine.output('DISPLAY=:0 xdotool key --delay 40 a shift+z 1 space BackSpace '
                                'Return')
        lines = remote.wait(mark, lambda l: 'Return' in keys_pressed(l), 'the keys on :1')
        self.assertEqual(keys_pressed(lines), typed)

    def test_5_ctrl_alt_return_opens_the_menu_instead(self):
        remote = Events('remote')
        self.assertEqual(len(glassview_windows()), 1)
        mark = remote.mark()
        terminal.machine.output('DISPLAY=:0 xdotool key ctrl+alt+Return')
        testbed.wait_until(lambda: len(glassview_windows()) == 2, 30, what='the menu on :0',
                           interval=0.2)
        terminal.machine.output('DISPLAY=:0 xdotool key Escape')
        testbed.wait_until(lambda: len(glassview_windows()) == 1, 30, what='the menu to close',
                           interval=0.2)
        # Control and Alt went down on the remote desktop before the menu
        # took the keyboard; they must not stay down there.
        lines = remote.wait(mark, lambda l: {'Control_L', 'Alt_L'} <= set(keys_released(l)),
                            'Control and Alt released on :1')
        pressed = keys_pressed(lines)
        self.assertEqual(pressed, ['Control_L', 'Alt_L'])
        time.sleep(0.5)
        self.assertNotIn('Escape', keys_pressed(remote.since(mark)))

    def test_6_long_press_gives_button_3(self):
        remote = Events('remote')
        mark = remote.mark()
        panel.cmd('hold 1500 1200 1000')
        lines = remote.wait(mark, lambda l: ('press', 3) in [b[:2] for b in buttons(l)],
                            'the right click on :1')
        x, y = remote_position(1500, 1200)
        self.assertEqual(buttons(lines), [('press', 1, x, y), ('release', 1, x, y),
                                          ('press', 3, x, y)])
        time.sleep(1.2)

    def test_7_latency_of_the_road(self):
        """Taps at the panel's pace; for each, the time from the last byte
        of its first packet leaving the host to the press on :1, split at
        the daemon's write (evdev's time stamp) and at the X server on :0
        (its raw event reaching a client)."""
        offset, trip = road.clock_offset(terminal.machine, PROBE)
        remote, server, device = Events('remote'), Events('server'), Events('device')
        taps = 20
        rows = []
        for i in range(taps):
            marks = remote.mark(), server.mark(), device.mark()
            packets = len(panel.packet_times())
            panel.cmd('tap %d %d 60' % (400 + 60 * i, 500 + 50 * i))
            lines = remote.wait(marks[0], lambda l: any(w[0] == 'press' for w in l),
                                'tap %d on :1' % i)
            sent = panel.packet_times()[packets] + offset
            at_remote = int(next(w for w in lines if w[0] == 'press')[4])
            at_server = int(next(w for w in server.since(marks[1]) if w[0] == 'raw-press')[2])
            at_device = int(next(w for w in device.since(marks[2])
                                 if w[1:3] == ['272', '1'])[3])
            rows.append((at_device - sent, at_server - at_device, at_remote - at_server,
                         at_remote - sent))
            time.sleep(1.1)  # each tap a touch of its own
        totals = sorted(r[3] for r in rows)
        self.assertTrue(all(0 < t < 2e9 for t in totals), rows)

        def ms(ns):
            return '%.2f' % (ns / 1e6)
        report = ['road: %d taps, clock offset taken over a %s ms round trip (error at most '
                  'half of it)' % (taps, ms(trip)),
                  '%-42s %8s %8s %6s' % ('stage (ms)', 'median', 'worst', 'share')]
        names = ['host -> serial line -> touchvane -> uinput', 'evdev -> X server :0',
                 ':0 -> glassview -> RFB -> Xvnc :1', 'the whole road']
        whole = sum(r[3] for r in rows)
        for k, name in enumerate(names):
            values = [r[k] for r in rows]
            report.append('%-42s %8s %8s %5.0f%%' % (name, ms(statistics.median(values)),
                                                     ms(max(values)), 100 * sum(values) / whole))
        print('\n' + '\n'.join(report), file=sys.stderr)


def pattern(x, y):
    """road-probe's pattern, as (r, g, b)."""
    palette = [0x000000, 0xff0000, 0x00c000, 0x0000a0, 0xffff40, 0x40ffff, 0xff80ff, 0xffffff]
    rgb = palette[(3 * x + 5 * y) % 8]
    return (rgb >> 16, rgb >> 8 & 0xff, rgb & 0xff)


def read_ppm(path):
    """Rows of (r, g, b) of a binary PPM as road-probe grab writes it."""
    with open(path, 'rb') as f:
        data = f.read()
    magic, size, _, pixels = data.split(b'\n', 3)
    width, height = map(int, size.split())
    assert magic == b'P6' and len(pixels) == width * height * 3, path
    return [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


if __name__ == '__main__':
    unittest.main()
