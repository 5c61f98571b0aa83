#!/usr/bin/python3
"""glassview beside TigerVNC's vncviewer on the terminal's own links.

    cmake --build BUILD --target bench-glassview-links
    (or: PYTHONPATH=tests:tools GLASSVIEW=... \\
         python3 tools/glassview/bench/bench_links.py)

Each viewer, with its default settings, on its own 1280x1024 Xvfb, is
connected to TigerVNC's Xvnc (defaults, 1024x768x24) through link_relay.py
as each of three links: 10 Mbit/s with a 2 ms round trip, 2 Mbit/s with
40 ms, and the same with 1 % of the server's segments lost.  Measured, in
the same run for both:

- pointer echo: from a move of the local pointer until Xvnc's pointer is
  there (median of 10);
- a full-screen photograph put on Xvnc's root: the server's bytes for it,
  how long the link carries them (until it first rests for 3 s), the
  viewer's CPU until it is exact or a minute has gone, and the time
  until the viewer's window shows it exact (every 4th point of every 4th
  row within EXACT_TOLERANCE, 4, of the photograph's value);
- text scrolling at 20 and at 200 lines a second for 6 s: updates shown
  per second (distinct states of a counter square that each line changes,
  sampled on the viewer's display) and the lag from a line's drawing on
  Xvnc until the viewer's display shows it (median and 90th percentile).

GV_BENCH_LINKS=01 picks links by number (3: 2 Mbit/s with 2 ms), GV_BENCH_VIEWERS=glassview one
viewer (NAME=PATH adds another glassview binary under that name, say
"before=/tmp/glassview-main", to compare two builds in one run),
GV_BENCH_RUNS=5 repeats each measurement (the table then gives the median
of the runs and their lowest and highest), GV_BENCH_ARGS adds glassview
options (say "-- -encodings tight"), GV_BENCH_PHOTO_ONLY=1 leaves the
scrolling out, GV_BENCH_SERVER=x11vnc serves a 1024x768x24 Xvfb with
x11vnc instead (a server without continuous updates; both viewers are then
lossless), GV_BENCH_SERVER_STATS=1
prints Xvnc's own account of each session (updates, rectangles, bytes by
encoding)."""

import ctypes
import math
import os
import random
import statistics
import subprocess
import sys
import threading
import time
import unittest

from glassview import harness

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = (1024, 768)
# The fourth, the slow link's rate with the LAN's round trip, is asked for
# by number only: beside the second it tells a figure bound by the rate
# from one bound by the round trip.
LINKS_ALL = (('10 Mbit/s, 2 ms', 10e6, 2, 0), ('2 Mbit/s, 40 ms', 2e6, 40, 0),
             ('2 Mbit/s, 40 ms, 1 % loss', 2e6, 40, 1), ('2 Mbit/s, 2 ms', 2e6, 2, 0))
LINKS = tuple(LINKS_ALL[int(i)] for i in os.environ.get('GV_BENCH_LINKS', '012'))
VIEWERS = tuple(os.environ.get('GV_BENCH_VIEWERS', 'glassview vncviewer').split())
RUNS = int(os.environ.get('GV_BENCH_RUNS', '1'))
SERVER = os.environ.get('GV_BENCH_SERVER', 'Xvnc')
SQUARE = (1000, 8, 16, 16)   # the counter square on the remote desktop
SCROLL_SECONDS = 6
# A point counts as exact within this of the photograph.  Xvnc's last
# refresh of this photograph, the same bytes to either viewer, leaves a few
# points (33 of the 49152 compared) 4 away, never more: with 3, as the
# the first measurements took it, neither viewer ever gets there.
EXACT_TOLERANCE = int(os.environ.get('GV_BENCH_EXACT_TOLERANCE', '4'))


class X:
    """The few Xlib calls the measurements need, through ctypes."""

    lib = ctypes.CDLL('libX11.so.6')
    xtst = ctypes.CDLL('libXtst.so.6')
    for name, res, args in (
            ('XOpenDisplay', ctypes.c_void_p, [ctypes.c_char_p]),
            ('XDefaultRootWindow', ctypes.c_ulong, [ctypes.c_void_p]),
            ('XCreateSimpleWindow', ctypes.c_ulong,
             [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 +
             [ctypes.c_ulong] * 2),
            ('XMapRaised', ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong]),
            ('XCreateGC', ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                            ctypes.c_void_p]),
            ('XSetForeground', ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]),
            ('XFillRectangle', ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p] +
             [ctypes.c_int] * 2 + [ctypes.c_uint] * 2),
            ('XCopyArea', ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                         ctypes.c_void_p] + [ctypes.c_int] * 2 +
             [ctypes.c_uint] * 2 + [ctypes.c_int] * 2),
            ('XDrawString', ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p,
                                           ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                           ctypes.c_int]),
            ('XSync', ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
            ('XGetImage', ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_ulong] +
             [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_ulong, ctypes.c_int]),
            ('XFree', ctypes.c_int, [ctypes.c_void_p]),
            ('XQueryPointer', ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong] +
             [ctypes.POINTER(ctypes.c_ulong)] * 2 + [ctypes.POINTER(ctypes.c_int)] * 4 +
             [ctypes.POINTER(ctypes.c_uint)])):
        getattr(lib, name).restype = res
        getattr(lib, name).argtypes = args
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p] + [ctypes.c_int] * 3 + [ctypes.c_ulong]

    class Image(ctypes.Structure):
        _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int),
                    ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
                    ('data', ctypes.POINTER(ctypes.c_uint8))]

    def __init__(self, name):
        self.d = self.lib.XOpenDisplay(name.encode())
        if not self.d:
            raise AssertionError('cannot open %s' % name)
        self.root = self.lib.XDefaultRootWindow(self.d)

    def pixel(self, x, y):
        """The 24-bit value at (x, y) of the root window."""
        image = self.lib.XGetImage(self.d, self.root, x, y, 1, 1, 0xFFFFFF, 2)
        if not image:
            return None
        img = ctypes.cast(image, ctypes.POINTER(self.Image)).contents
        value = img.data[0] | img.data[1] << 8 | img.data[2] << 16
        self.lib.XFree(img.data)
        self.lib.XFree(image)
        return value

    def pointer(self):
        r, c = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy, m = (ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int(),
                             ctypes.c_uint())
        self.lib.XQueryPointer(self.d, self.root, r, c, rx, ry, wx, wy, m)
        return rx.value, ry.value

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.lib.XSync(self.d, 0)


def photograph(path):
    """A 1024x768 picture with a photograph's smooth shapes and fine grain."""
    rng = random.Random(7)
    w, h = SIZE
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            base = 128 + 60 * math.sin(x / 97.0) * math.cos(y / 61.0)
            for c, phase in enumerate((0.0, 2.1, 4.2)):
                v = base + 50 * math.sin((x + y) / (40.0 + 13 * c) + phase) + rng.randint(-4, 4)
                row.append(max(0, min(255, int(v))))
        rows.append(bytes(row))
    with open(path, 'wb') as f:
        f.write(b'P6 %d %d 255\n' % SIZE)
        f.write(b''.join(rows))
    return rows


def cpu_seconds(pid):
    total = 0
    for tid in os.listdir('/proc/%d/task' % pid):
        with open('/proc/%d/task/%s/schedstat' % (pid, tid)) as f:
            total += int(f.read().split()[0])
    return total / 1e9


class Relay:
    def __init__(self, bed, server, rate, rtt, loss):
        self.proc = bed.spawn([sys.executable, os.path.join(HERE, 'link_relay.py'), server,
                               str(rate), str(rtt), str(loss)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline().split()[1])

    def burst(self, start, pause):
        """(bytes, time of the last) from start until the first pause."""
        self.proc.stdin.write(b'burst %.6f %.3f\n' % (start, pause))
        self.proc.stdin.flush()
        _, n, _, last = self.proc.stdout.readline().split()
        return int(n), float(last)

    def stats(self):
        self.proc.stdin.write(b'stats\n')
        self.proc.stdin.flush()
        _, n, _, last = self.proc.stdout.readline().split()
        return int(n), float(last)

    def wait_quiet(self, quiet=2.0, most=120):
        """Waits until no byte has come for quiet seconds; returns the stats."""
        deadline = time.monotonic() + most
        while time.monotonic() < deadline:
            n, last = self.stats()
            if time.monotonic() - max(last, self.since) >= quiet:
                return n, last
            time.sleep(0.2)
        return self.stats()

    since = 0.0


class Bench(unittest.TestCase):
    def run_viewer(self, name, link, photo_rows, photo_path):
        _, rate, rtt, loss = link
        bed = harness.Bed(self)
        if SERVER == 'x11vnc':
            remote = bed.xvfb(*SIZE)
            bed.x11vnc(remote)
        else:
            remote = bed.xvnc(*SIZE, args=('-SecurityTypes', 'None', '-desktop', 'gv-bench'))
        relay = Relay(bed, remote.vnc_address, rate, rtt, loss)
        local = bed.xvfb(1280, 1024)
        env = dict(os.environ)
        env.update(local.env())
        env.pop('GTK2_RC_FILES', None)
        # x11vnc sends JPEG once and never refreshes it, so that neither the
        # desktop nor the counter would be found exact: both viewers are
        # lossless there, glassview as its manual's example has it.
        lossless = SERVER == 'x11vnc'
        if name == 'vncviewer':
            command = ['vncviewer', '-RemoteResize=0'] + (
                ['-PreferredEncoding=ZRLE', '-NoJPEG'] if lossless else []) + [
                '127.0.0.1::%d' % relay.port]
        else:
            program = name.partition('=')[2] or harness.GLASSVIEW
            command = [program] + os.environ.get('GV_BENCH_ARGS', '').split() + (
                ['--', '-encodings', 'copyrect zrle zlib hextile raw', '-compress', '6']
                if lossless else []) + [harness.address_of(relay.port)]
        remote.show_pattern(*SIZE)
        viewer = bed.spawn(command, env=env, stdout=subprocess.DEVNULL,
                           stderr_name='viewer.err')
        # The desktop's place on the local screen, once the pattern shows
        # there (near enough: a refresh after JPEG is not always exact).
        def origin():
            image = local.screenshot()
            for oy in range(0, 48):
                for ox in range(0, 48):
                    if not harness.mismatches(image, (ox, oy), (0, 0, 24, 24), harness.pattern,
                                              limit=1, tolerance=8):
                        return (ox, oy)
            return None
        try:
            ox, oy = harness.wait_until(origin, 120, interval=0.5, what='the desktop')
        except AssertionError:
            subprocess.run('xwd -root -silent -display %s > /tmp/gv-bench-%s.xwd'
                           % (local.name, name), shell=True)
            raise
        relay.wait_quiet()
        result = {}
        # Pointer echo.
        lx, rx = X(local.name), X(remote.name)
        echoes = []
        for i in range(10):
            x, y = 100 + 37 * i, 200 + 11 * i
            start = time.monotonic()
            lx.move(ox + x, oy + y)
            while rx.pointer() != (x, y) and time.monotonic() - start < 5:
                pass
            echoes.append(time.monotonic() - start)
            time.sleep(0.2)
        result['echo'] = statistics.median(echoes)
        # The remote pointer out of the photograph's way, in the far corner:
        # a server draws it into the picture of a viewer that does not take
        # cursor shapes (glassview, by the library's default).
        lx.move(ox + SIZE[0] - 1, oy + SIZE[1] - 1)
        # The photograph.
        relay.wait_quiet()
        c0 = cpu_seconds(viewer.pid)
        t0 = time.monotonic()
        relay.since = t0
        remote.run('display', '-window', 'root', photo_path, check=False)
        def exact():
            image = local.screenshot()
            for y in range(0, SIZE[1], 4):
                row = photo_rows[y]
                for x in range(0, SIZE[0], 4):
                    got = image.rgb8(ox + x, oy + y)
                    if any(abs(a - b) > EXACT_TOLERANCE
                           for a, b in zip(got, row[3 * x:3 * x + 3])):
                        return False
            return True
        exact_at = None
        while time.monotonic() - t0 < 60:
            if exact():
                exact_at = time.monotonic() - t0
                break
            time.sleep(0.3)
        relay.wait_quiet(3.0)
        c1 = cpu_seconds(viewer.pid)
        # The photograph's bytes: until the link first rests for 3 s (later
        # bytes are glassview's questions to a quiet server, and answers).
        n, last = relay.burst(t0, 3.0)
        result.update(bytes=n, busy=max(0.0, last - t0), exact=exact_at, cpu=c1 - c0)
        # Scrolling text.
        for lines in (20, 200) if not os.environ.get('GV_BENCH_PHOTO_ONLY') else ():
            result['scroll', lines], result['scroll kbit/s', lines] = self.scroll(
                remote, local, lines, (ox, oy), relay)
        self.assertIsNone(viewer.poll(), '%s ended during the run' % name)
        if os.environ.get('GV_BENCH_SERVER_STATS'):
            # Xvnc's own account of the session, written when it ends.
            viewer.terminate()
            viewer.wait()
            time.sleep(1)
            with open(bed.path('x0.log'), errors='replace') as f:
                print(''.join(l for l in f if 'EncodeManager' in l or 'Tight' in l
                              or 'Total' in l or 'Framebuffer' in l or 'rects' in l))
        bed.close()
        return result

    def scroll(self, remote, local, lines_per_second, origin, relay):
        """((updates shown a second, median lag, 90th percentile), the
        server's kbit/s on the link meanwhile)."""
        rx = X(remote.name)
        lib = X.lib
        window = lib.XCreateSimpleWindow(rx.d, rx.root, 0, 0, SIZE[0], SIZE[1], 0, 0, 0)
        gc = lib.XCreateGC(rx.d, window, 0, None)
        lib.XMapRaised(rx.d, window)
        lib.XSync(rx.d, 0)
        time.sleep(2)
        drawn = {}
        seen = {}
        done = threading.Event()

        def sample():
            lx = X(local.name)
            sx, sy = origin[0] + SQUARE[0] + 8, origin[1] + SQUARE[1] + 8
            last = None
            while not done.is_set():
                value = lx.pixel(sx, sy)
                if value is not None and value != last:
                    last = value
                    # The counter travels in green (high bits) and blue.
                    key = ((value >> 8) & 0xFF) << 8 | (value & 0xFF)
                    seen.setdefault(key, time.monotonic())
                time.sleep(0.0005)
        sampler = threading.Thread(target=sample)
        sampler.start()
        line_height = 14
        sent_before, _ = relay.stats()
        start = time.monotonic()
        n = 0
        while time.monotonic() - start < SCROLL_SECONDS:
            n += 1
            due = start + n / lines_per_second
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            lib.XCopyArea(rx.d, window, window, gc, 0, line_height, SIZE[0],
                          SIZE[1] - line_height, 0, 0)
            lib.XSetForeground(rx.d, gc, 0)
            lib.XFillRectangle(rx.d, window, gc, 0, SIZE[1] - line_height, SIZE[0], line_height)
            lib.XSetForeground(rx.d, gc, 0xFFFFFF)
            text = ('%06d the quick brown fox jumps over the lazy dog ' % n) * 2
            lib.XDrawString(rx.d, window, gc, 4, SIZE[1] - 3, text.encode(), len(text))
            key = (n * 2654435761 >> 8) & 0xFFFF | 0x0101
            lib.XSetForeground(rx.d, gc, (key >> 8) << 8 | (key & 0xFF))
            lib.XFillRectangle(rx.d, window, gc, *SQUARE)
            lib.XSync(rx.d, 0)
            drawn[key] = time.monotonic()
        time.sleep(1)
        sent, _ = relay.stats()
        kbits = 8 * (sent - sent_before) / (time.monotonic() - start) / 1000
        done.set()
        sampler.join()
        lags = sorted(seen[k] - drawn[k] for k in seen if k in drawn and seen[k] >= drawn[k])
        shown = [t for k, t in seen.items() if k in drawn and start + 1 <= t < start + SCROLL_SECONDS]
        rate = len(shown) / (SCROLL_SECONDS - 1)
        if not lags:
            return (rate, None, None), kbits
        return (rate, statistics.median(lags), lags[int(0.9 * (len(lags) - 1))]), kbits

    def test_bench(self):
        bed = harness.Bed(self)
        photo_path = bed.path('photo.ppm')
        photo_rows = photograph(photo_path)
        results = {}
        # The runs interleave, so that a machine busy for a while weighs on
        # both viewers alike.
        for run in range(RUNS):
            for link in LINKS:
                for name in VIEWERS:
                    r = self.run_viewer(name, link, photo_rows, photo_path)
                    results.setdefault((name, link[0]), []).append(r)
                    print('run %d, %s on %s: %r' % (run + 1, name, link[0], r), flush=True)
        print()
        print('%d run(s) each; a figure is the median, (lowest-highest) beside it with more '
              'than one run' % RUNS)
        # The server chooses how many bytes a photograph takes, which moves
        # from run to run; the CPU for each of them is the viewer's own.
        print('%-26s %-10s %12s %16s %18s %18s %14s %14s %30s %30s' % (
            'link', 'viewer', 'echo ms', 'photo kB', 'busy s', 'exact s', 'CPU ms',
            'CPU us/kB', '20 l/s: ups, lag, link', '200 l/s: ups, lag, link'))
        for link in LINKS:
            for name in VIEWERS:
                rs = results[name, link[0]]
                label = name.partition('=')[0]
                def figure(values, form):
                    values = sorted(values)
                    text = form % statistics.median(values)
                    if len(values) > 1:
                        text += (' (' + form + '-' + form + ')') % (values[0], values[-1])
                    return text
                def exact(r):
                    return r['exact'] if r['exact'] is not None else math.inf
                def scroll(lines):
                    if ('scroll', lines) not in rs[0]:
                        return '-'
                    ups = figure([r['scroll', lines][0] for r in rs], '%.1f')
                    lags = [r['scroll', lines][1:] for r in rs if r['scroll', lines][1] is not None]
                    rate = statistics.median(r['scroll kbit/s', lines] for r in rs)
                    if not lags:
                        return '%s, -, %.0f kbit/s' % (ups, rate)
                    return '%s, %.0f/%.0f ms, %.0f kbit/s' % (
                        ups, 1000 * statistics.median(l[0] for l in lags),
                        1000 * statistics.median(l[1] for l in lags), rate)
                print('%-26s %-10s %12s %16s %18s %18s %14s %14s %30s %30s' % (
                    link[0], label, figure([1000 * r['echo'] for r in rs], '%.1f'),
                    figure([r['bytes'] / 1000 for r in rs], '%.0f'),
                    figure([r['busy'] for r in rs], '%.2f'),
                    figure([exact(r) for r in rs], '%.2f'),
                    figure([1000 * r['cpu'] for r in rs], '%.0f'),
                    figure([1e6 * r['cpu'] / (r['bytes'] / 1000) for r in rs], '%.0f'),
                    scroll(20), scroll(200)))

if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=0)
