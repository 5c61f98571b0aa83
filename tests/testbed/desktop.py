"""The remote desktop on the host side of a whole-terminal test, and what a
terminal's screen shows of it: a TigerVNC Xvnc whose root window is
road-probe's pattern, with road-probe watch recording the pointer and key
events that reach it, and the comparison of qemu's screen dumps with the
desktop's pixels.

    from testbed import desktop
    server = desktop.Server(work_dir, probe, size=(1020, 764), interface='127.0.0.1',
                            variant=0, prefix=[])   # prefix: e.g. ip netns exec NS
    server.picture()                  # (width, height, rgb bytes)
    mark = server.mark(); ...; server.wait(mark, predicate, 'the tap')
    shot = desktop.parse_ppm(data)
    at = desktop.origin(shot, server.picture())     # where it shows, or None
    desktop.the_cursor_only(desktop.differences(shot, server.picture(), at))
    desktop.showing(shot, server.picture())         # origin, if all of it shows

A variant (1 to 7) paints another picture of the pattern, one whose rows
appear nowhere in the others', so each of several desktops is told apart
on a screen.
"""

import fcntl
import os
import socket
import subprocess
import time

import testbed


def parse_ppm(data):
    """A binary PPM as (width, height, rgb bytes)."""
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b'P6', fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def origin(shot, picture):
    """Where picture's first row begins on the screen shot, or None."""
    width, height, pixels = shot
    row = picture[2][:32 * 3]
    at = pixels.find(row)
    while at >= 0:
        if at % 3 == 0:
            x, y = at // 3 % width, at // 3 // width
            if x + 32 <= width:
                return x, y
        at = pixels.find(row, at + 1)
    return None


def differences(shot, picture, at, rows=None):
    """The screen's pixels where picture, placed at at, is on it and
    differs: [(x, y)] in desktop coordinates; rows: only the picture's
    first rows that many."""
    width, height, pixels = shot
    p_width, p_height, p_pixels = picture
    wrong = []
    for y in range(min(p_height if rows is None else rows, height - at[1])):
        s = ((at[1] + y) * width + at[0]) * 3
        w = min(p_width, width - at[0]) * 3
        line, want = pixels[s:s + w], p_pixels[y * p_width * 3:y * p_width * 3 + w]
        if line != want:
            wrong += [(x, y) for x in range(w // 3) if line[x * 3:x * 3 + 3] != want[x * 3:x * 3 + 3]]
    return wrong


def showing(shot, picture):
    """Where the screen shot shows picture whole (the cursor aside), or None."""
    at = origin(shot, picture)
    return at if at and the_cursor_only(differences(shot, picture, at)) else None


def the_cursor_only(wrong):
    """True when the differences fit in the viewer's 5x5 ring cursor."""
    if not wrong:
        return True
    xs, ys = [x for x, _ in wrong], [y for _, y in wrong]
    return max(xs) - min(xs) < 5 and max(ys) - min(ys) < 5


def _port_free(port):
    with socket.socket() as s:
        return s.connect_ex(('127.0.0.1', port)) != 0


class Server:
    """The remote desktop: Xvnc listening on interface with road-probe's
    pattern (variant) as its root window and road-probe watch recording
    its events; prefix runs Xvnc in another network namespace, xvnc_args
    are more of its options (from its next start when changed).  The X
    display is reached through its socket in /tmp/.X11-unix from here."""

    def __init__(self, directory, probe, size, interface='127.0.0.1', variant=0, prefix=(),
                 display=None, context=lambda: '', xvnc_args=()):
        self.directory = directory
        self.xvnc_args = list(xvnc_args)
        self.context = context
        self.probe = probe
        self.size = size
        self.interface = interface
        self.variant = variant
        self.prefix = list(prefix)
        self.display = display or free_display()
        self.port = 5900 + self.display
        self.generation = 0
        self.xvnc = self.watch = None
        self.start()

    def start(self):
        self.generation += 1
        self.log_path = os.path.join(self.directory, 'Xvnc-%d-%d.log'
                                     % (self.display, self.generation))
        with open(self.log_path, 'w') as log:
            self.xvnc = subprocess.Popen(
                self.prefix + ['Xvnc', ':%d' % self.display, '-geometry', '%dx%d' % self.size,
                               '-depth', '24', '-SecurityTypes', 'None', '-interface',
                               self.interface, '-rfbport', str(self.port), '-nolisten', 'tcp',
                               '-desktop', 'remote', *self.xvnc_args],
                stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
        name = ':%d' % self.display
        testbed.wait_until(lambda: subprocess.run([self.probe, 'locate', name],
                                                  capture_output=True).returncode in (0, 1),
                           30, what='Xvnc', interval=0.1)
        subprocess.run([self.probe, 'paint', name, str(self.variant)], check=True)
        self.events_path = os.path.join(self.directory, 'events-%d-%d'
                                        % (self.display, self.generation))
        with open(self.events_path, 'w') as events:
            self.watch = subprocess.Popen([self.probe, 'watch', name], stdout=events,
                                          stderr=subprocess.STDOUT, start_new_session=True)
        testbed.wait_until(lambda: self.lines()[:1] == [['ready']], 30, what='road-probe watch')
        self.started = time.monotonic()

    def stop(self):
        testbed.stop([p for p in (self.watch, self.xvnc) if p])
        self.watch = self.xvnc = None

    def lines(self):
        with open(self.events_path) as f:
            return [line.split() for line in f if line.endswith('\n')]

    def mark(self):
        return len(self.lines())

    def since(self, mark, kinds=None):
        return [w for w in self.lines()[mark:] if kinds is None or w[0] in kinds]

    def wait(self, mark, predicate, what, timeout=30, context=None):
        """Waits until predicate(the lines since mark) holds; gives those
        lines.  A failure's message ends with context() (by default the
        server's own, given when it was made)."""
        try:
            return testbed.wait_until(lambda: predicate(self.since(mark)) and self.since(mark),
                                      timeout, what=what, interval=0.1)
        except AssertionError as error:
            raise AssertionError('%s; seen: %s\n%s'
                                 % (error, self.since(mark), (context or self.context)()))

    def picture(self):
        """The desktop's pixels, as (width, height, rgb bytes)."""
        out = subprocess.run([self.probe, 'grab', ':%d' % self.display, '0', '0',
                              str(self.size[0]), str(self.size[1])],
                             check=True, capture_output=True).stdout
        return parse_ppm(out)

    def has_viewer(self):
        """True once a viewer has set its pixel format on this server (the
        session's test of the port connects and leaves at once)."""
        with open(self.log_path, errors='replace') as f:
            return 'pixel format' in f.read()


_claimed = {}   # display number -> its open claim file, held while this process lives


def free_display(taken=()):
    """An X display number with no socket and no VNC port in use here,
    claimed for this process's life.  Tests running side by side (the
    image's, the power cuts', the fleet's) each stop and start their
    desktops again: without the claim another test takes a number while
    its server is down, and the restart finds its display taken."""
    for n in range(40, 100):
        if n in taken or n in _claimed or os.path.exists('/tmp/.X11-unix/X%d' % n) \
                or not _port_free(5900 + n):
            continue
        claim = open('/tmp/touchterm-display-%d.claim' % n, 'w')
        try:
            fcntl.flock(claim, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            claim.close()
            continue
        _claimed[n] = claim
        return n
    raise AssertionError('no free X display number in 40..99')


def buttons(lines):
    """The press and release lines of road-probe watch: (kind, B, X, Y)."""
    return [(w[0], int(w[1]), int(w[2]), int(w[3])) for w in lines if w[0] in ('press', 'release')]
