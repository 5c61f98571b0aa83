"""Bed for touchcal's black-box tests: an X display, the unchanged daemon on
the panel simulator, and touchcal reading the daemon's pointer.

    import harness
    with harness.Bed(self, screen=(1024, 768)) as bed:        # Xvfb, 24 bits
        bed.start_daemon(harness.config_text(direction=3))    # touchvane -f on panel-sim
        cal = bed.start_touchcal()                            # as root, on the display
        x, y = cal.wait_target()                              # its "touch the target" line
        bed.touch_at(x, y, direction=5, edges=(180, 1890, 260, 1990))
        status = cal.wait_exit()

The host has neither /dev/uinput nor /dev/input, so the daemon runs under the
uinput recorder (the daemon's bed, testbed.touchvane, whose sandbox gives both programs the
same /etc/touchvane.conf and /var/run/touchvane.pid) and touchcal under the
evdev stand-in (tools/touchcal/evdev_standin), which presents the
recording's device as /dev/input/event0 with evdev's semantics.  The
touches are played by their raw readings (panel-sim's touch-ab), worked out
from the true calibration of a panel: where a finger on a pixel touches it.

Environment (from CTest): TOUCHCAL, EVDEV_STANDIN and testbed.touchvane's
own (TOUCHVANE, PANEL_SIM, UINPUT_RECORDER, ...).
"""

import os
import random
import re
import subprocess
import threading

import testbed
from testbed import scaled, wait_until  # noqa: F401 (for the tests)
from testbed import touchvane
from testbed.xclient import XClient

TOUCHCAL = os.environ.get('TOUCHCAL', '')
EVDEV_STANDIN = os.environ.get('EVDEV_STANDIN', '')
config_text = touchvane.config_text
DEFAULT_CONFIG = touchvane.DEFAULT_CONFIG

TARGET_LINE = re.compile(r'touchcal: touch the target at (\d+),(\d+)')


def panel_reading(spot, direction, edges, screen):
    """The raw readings (A, B) of a finger on pixel spot (its middle) of a
    panel whose right calibration under direction is edges."""
    xmin, xmax, ymin, ymax = edges
    x = xmin + (spot[0] + 0.5) * (xmax - xmin + 1) / screen[0]
    y = ymin + (spot[1] + 0.5) * (ymax - ymin + 1) / screen[1]
    return undo_direction(direction, round(x), round(y))


def _direction_table():
    """The daemon's direction table as the panel's contract holds it
    (touchvane/panel_contract.h): for each direction, X = x_a * A + x_b * B +
    x_offset and Y likewise, as (x_a, x_b, x_offset, y_a, y_b, y_offset)."""
    with open(os.path.join(touchvane.SOURCE_DIR, 'touchvane', 'panel_contract.h')) as f:
        text = f.read()
    body = re.search(r'direction_table = \{\{(.*?)\}\};', text, re.S).group(1)
    rows = [tuple(int(n) for n in row.split(','))
            for row in re.findall(r'\{(\s*-?\d+(?:\s*,\s*-?\d+){5}\s*)\}', body)]
    assert len(rows) == 8, 'the direction table has %d rows' % len(rows)
    return rows


DIRECTIONS = _direction_table()


def undo_direction(direction, x, y):
    """The raw readings behind the daemon's X and Y under direction (a value
    outside 0 to 7 maps as 0); each row's factors are 1 or -1, their own
    inverse."""
    x_a, x_b, x_offset, y_a, y_b, y_offset = DIRECTIONS[direction if 0 <= direction < 8 else 0]
    a = x_a * (x - x_offset) if x_a else y_a * (y - y_offset)
    b = x_b * (x - x_offset) if x_b else y_b * (y - y_offset)
    return a, b


class Touchcal:
    """A running touchcal: its standard output, line by line."""

    def __init__(self, process):
        self.process = process
        self.lines = []
        self.err = b''
        self.changed = threading.Condition()
        self.readers = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=self._read_err, daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.decode().rstrip('\n'))
                self.changed.notify_all()

    def _read_err(self):
        self.err = self.process.stderr.read()

    def output(self):
        with self.changed:
            return '\n'.join(self.lines)

    def wait_line(self, pattern, since=0, timeout=None):
        """The first line from index since on that matches: (index, match)."""
        regex = re.compile(pattern)

        def find():
            with self.changed:
                for i in range(since, len(self.lines)):
                    m = regex.search(self.lines[i])
                    if m:
                        return i, m
            return None
        try:
            return wait_until(find, timeout, what='touchcal line %r' % pattern)
        except AssertionError:
            raise AssertionError('no line %r from touchcal; it printed:\n%s\nstderr: %s'
                                 % (pattern, self.output(), self.err.decode())) from None

    def wait_target(self, timeout=None):
        """The spot of the next target announced after the last one taken."""
        since = getattr(self, 'next_line', 0)
        index, m = self.wait_line(TARGET_LINE.pattern, since, timeout)
        self.next_line = index + 1
        return int(m.group(1)), int(m.group(2))

    def wait_exit(self, timeout=None):
        try:
            status = self.process.wait(scaled(timeout))
        except subprocess.TimeoutExpired:
            raise AssertionError('touchcal still running; it printed:\n%s' % self.output()) from None
        for reader in self.readers:  # the last lines, up to the pipes' end
            reader.join(scaled(5))
        return status


class Bed:
    """One display and one sandbox for the daemon and touchcal; ended by the
    test's clean-ups."""

    def __init__(self, test, screen=(1024, 768), depth=24):
        self.test = test
        self.screen = screen
        self.box = touchvane.Sandbox()
        test.addCleanup(self.box.close)
        self.procs = []
        test.addCleanup(lambda: testbed.stop(self.procs, grace=0))
        self.display = self._xvfb(screen, depth)
        self.panel = None
        self.daemon = None
        self.random = random.Random(20)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass

    def _xvfb(self, screen, depth):
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen(['Xvfb', '-screen', '0', '%dx%dx%d' % (screen[0], screen[1], depth),
                                 '-nolisten', 'tcp', '-noreset', '-displayfd', str(write_fd)],
                                pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        self.procs.append(proc)
        os.close(write_fd)
        with os.fdopen(read_fd, 'rb') as pipe:
            number = pipe.readline().decode().strip()
        if not number:
            raise AssertionError('Xvfb did not start')
        return ':' + number

    def start_daemon(self, config):
        """touchvane -f on a panel simulator, with config as its file."""
        self.panel, self.daemon = self.box.start_with_panel(('-f',), config=config)

    def start_touchcal(self, *args):
        """touchcal as the system runs it: root, the stock GTK theme, the
        display's environment; in the daemon's sandbox, on the stand-in."""
        env = dict(os.environ)
        env.pop('GTK2_RC_FILES', None)
        env.update(DISPLAY=self.display, LC_ALL='C', LD_PRELOAD=EVDEV_STANDIN,
                   EVDEV_STANDIN_RECORDING=self.daemon.recording_path)
        command = [touchvane.ISOLATE, self.box.path, '--', 'env', self.box.marker,
                   TOUCHCAL, *args]
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, start_new_session=True)
        self.procs.append(proc)
        return Touchcal(proc)

    def touch_at(self, spot, direction, edges, noise=3):
        """A tap by a finger on pixel spot, within noise raw units of the
        place, on a panel whose true calibration is (direction, edges)."""
        a, b = panel_reading(spot, direction, edges, self.screen)
        a += self.random.randint(-noise, noise)
        b += self.random.randint(-noise, noise)
        self.panel.cmd('touch-ab %d %d' % (a, b))
        self.panel.cmd('release-ab %d %d' % (a, b))

    def pid_file_when_a_window_goes(self):
        """Watches the display from now on (xev is up long before a
        calibration ends): the returned event is set when a top-level window
        is unmapped, and its pid_file is what the daemon's PID file held as
        the watcher learnt of it."""
        xev = subprocess.Popen(['xev', '-root', '-event', 'substructure'],
                               env=dict(os.environ, DISPLAY=self.display),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(xev)
        gone = threading.Event()

        def watch():
            for line in xev.stdout:
                if line.startswith(b'UnmapNotify'):
                    gone.pid_file = self.box.read_pid_file()
                    gone.set()
                    return
        threading.Thread(target=watch, daemon=True).start()
        return gone

    def close_window(self):
        """Closes touchcal's window as a window manager does (WM_DELETE_WINDOW)."""
        found = subprocess.run(['xdotool', 'search', '--name', '^touchcal$'],
                               env=dict(os.environ, DISPLAY=self.display), check=True,
                               capture_output=True, text=True, timeout=scaled(10))
        xlib = XClient(self.display)
        try:
            for window in found.stdout.split():
                xlib.delete_window(int(window))
        finally:
            xlib.close()

    def xdotool(self, *args):
        subprocess.run(['xdotool', *args], env=dict(os.environ, DISPLAY=self.display),
                       check=True, timeout=scaled(10))
