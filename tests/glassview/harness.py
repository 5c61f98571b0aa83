"""Test bed for glassview's black-box tests: X displays, VNC servers, viewer.

Usage, inside a unittest.TestCase method (everything started through a Bed
is stopped, and its temporary directory removed, by the test's cleanups,
also when it fails):

    import harness
    session = harness.connect(self, screen_size=(1024, 768), desktop=(64, 48))
        # own Xvfb (-displayfd; depth=16 too), tools/glassview/rfb_test_server on an
        # ephemeral port, glassview connected, its first expose done and the
        # desktop's pattern found on the screen (session.origin: absolute
        # position of desktop pixel 0, 0)
    session.server.command('fill 0 0 8 8 ff0000')   # waits for its "ok"
    session.server.wait_record('KeyEvent', count=2, since=mark)
        # recorded client messages as dicts; mark = session.server.mark()
    session.wait_pixels((0, 0, 64, 48))              # screenshot == pattern
    session.choose('Request refresh')                # Ctrl+Alt+Return menu
    session.screen.xdotool('key', 'a')               # input on the display
    self.assertEqual(session.viewer.wait(), 0)       # or viewer.finish(screen),
                                                     # which answers "Error"

Lower level: bed = harness.Bed(self); bed.xvfb(w, h, depth, shm);
bed.test_server(size, *options); bed.glassview(screen, address, *after,
pre_args=before) (libvncclient's own options go after "--");
screen.answer_dialog(title, *xdotool_args); screen.screenshot() (xwd,
parsed); harness.mismatches(image, origin, rect, expect).

Real servers: bed.xvnc(w, h) gives a Screen whose .vnc_address is a unix
socket of TigerVNC's Xvnc; bed.x11vnc(screen) serves an existing display;
screen.show_pattern(w, h) tiles a root window with the known pattern.

X-level tools: XProxy (a display relaying to a real one, recording the
viewer's PutImage rectangles) and XClient (XFixes cursor image, the
WM_DELETE_WINDOW a window manager sends).

The viewer runs with GTK2_RC_FILES set to a theme with 1-pixel viewport
frames (see Bed.gtkrc).  TIMEOUT doubles in the sanitizer build.
Environment (set by CTest): GLASSVIEW, RFB_TEST_SERVER, TT_SANITIZE.
"""

import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

SANITIZED = os.environ.get('TT_SANITIZE', '0') not in ('0', '', 'OFF', 'FALSE')
TIMEOUT = 60 if SANITIZED else 30
GLASSVIEW = os.environ.get('GLASSVIEW', '')
RFB_TEST_SERVER = os.environ.get('RFB_TEST_SERVER', '')
SETPRIV = shutil.which('setpriv')


def pattern(x, y):
    """The test server's known pattern, as 8-bit (r, g, b)."""
    return (x & 255, y & 255, (x ^ y) & 255)


def wait_until(predicate, timeout=None, interval=0.05, what='condition'):
    deadline = time.monotonic() + (timeout or TIMEOUT)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for %s' % what)
        time.sleep(interval)


def sanitizer_env():
    env = dict(os.environ)
    env.setdefault('ASAN_OPTIONS', 'detect_leaks=0')
    if 'detect_leaks' not in env['ASAN_OPTIONS']:
        env['ASAN_OPTIONS'] += ':detect_leaks=0'
    env.setdefault('UBSAN_OPTIONS', 'print_stacktrace=1:halt_on_error=1')
    return env


class Bed:
    """Owns the processes and the temporary directory of one test."""

    def __init__(self, test):
        self.test = test
        self.dir = tempfile.mkdtemp(prefix='glassview-test-')
        self.procs = []
        test.addCleanup(self.close)

    def path(self, name):
        return os.path.join(self.dir, name)

    def gtkrc(self):
        """A theme file giving viewports a 1-pixel frame, as on the terminal:
        GTK's built-in default is 2 pixels, which with the window's two extra
        pixels would show scroll bars over the desktop's edges."""
        path = self.path('gtkrc')
        if not os.path.exists(path):
            with open(path, 'w') as f:
                f.write('style "thin" { xthickness = 1 ythickness = 1 }\n'
                        'class "GtkViewport" style "thin"\n')
        return path

    def spawn(self, args, stderr_name=None, **kw):
        """Starts a process that close() ends; stderr_name sends its standard
        error to that file of the temporary directory."""
        kw.setdefault('stdin', subprocess.DEVNULL)
        kw.setdefault('start_new_session', True)
        if SETPRIV:
            # Should the test runner itself be killed (a CTest time-out), its
            # servers and viewers go with it instead of lingering.
            args = [SETPRIV, '--pdeathsig', 'TERM', '--'] + list(args)
        log = open(self.path(stderr_name), 'wb') if stderr_name else None
        if log:
            kw['stderr'] = log
        try:
            proc = subprocess.Popen(args, **kw)
        finally:
            if log:
                log.close()
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    # ---- X displays ------------------------------------------------------

    def _x_server(self, args):
        read_fd, write_fd = os.pipe()
        proc = self.spawn(args + ['-displayfd', str(write_fd)],
                          pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                          stderr_name='x%d.log' % len(self.procs))
        os.close(write_fd)
        number = b''
        with os.fdopen(read_fd, 'rb') as pipe:
            while not number.endswith(b'\n'):
                chunk = pipe.read(1)
                if not chunk:
                    raise AssertionError('X server %s did not start' % args[0])
                number += chunk
        return Screen(self, ':' + number.decode().strip(), proc)

    def xvfb(self, width=1024, height=768, depth=24, shm=True):
        return self._x_server(['Xvfb', '-screen', '0', '%dx%dx%d' % (width, height, depth),
                               '-nolisten', 'tcp', '-noreset']
                              + ([] if shm else ['-extension', 'MIT-SHM']))

    def xvnc(self, width=640, height=480, depth=24, args=('-SecurityTypes', 'None')):
        """TigerVNC's Xvnc: an X display that is also the VNC server."""
        sock = self.path('xvnc%d.sock' % len(self.procs))
        screen = self._x_server(['Xvnc', '-geometry', '%dx%d' % (width, height),
                                 '-depth', str(depth), '-rfbport', '-1',
                                 '-rfbunixpath', sock, '-nolisten', 'tcp',
                                 '-AlwaysShared', '-noreset'] + list(args))
        wait_until(lambda: os.path.exists(sock), what='Xvnc socket')
        screen.vnc_address = sock
        return screen

    def x11vnc(self, screen, *args):
        """x11vnc serving an existing display; returns its unix socket path."""
        sock = self.path('x11vnc%d.sock' % len(self.procs))
        self.spawn(['x11vnc', '-display', screen.name, '-unixsock', sock, '-rfbport', '0',
                    '-forever', '-shared', '-nopw', '-quiet', '-noxdamage'] + list(args),
                   stdout=subprocess.DEVNULL, stderr_name='x11vnc.log')
        wait_until(lambda: os.path.exists(sock), what='x11vnc socket')
        screen.vnc_address = sock
        return sock

    # ---- VNC peers ---------------------------------------------------------

    def test_server(self, size=(64, 48), *args):
        """tools/glassview/rfb_test_server with --size and any further options."""
        return TestServer(self, [RFB_TEST_SERVER, '--size', '%dx%d' % size] + list(args))

    def glassview(self, screen, address, *args, program=None, env=None, pre_args=()):
        """Starts the viewer on screen; address is host:port or a socket path.

        pre_args come before the address (e.g. ('-u', 'bob')), args after it."""
        full_env = sanitizer_env()
        full_env.update(screen.env())
        full_env.setdefault('LC_ALL', 'C')
        full_env['GTK2_RC_FILES'] = self.gtkrc()
        full_env.pop('GTK_MODULES', None)
        if env:
            full_env.update(env)
        index = len(self.procs)
        out = open(self.path('viewer%d.out' % index), 'wb')
        err = open(self.path('viewer%d.err' % index), 'wb')
        proc = self.spawn([program or GLASSVIEW] + list(pre_args) + [address] + list(args),
                          stdout=out, stderr=err, env=full_env)
        out.close()
        err.close()
        return Viewer(proc, self.path('viewer%d.out' % index), self.path('viewer%d.err' % index))


class Session:
    """A viewer connected to the test server, its first expose done."""

    def __init__(self, bed, screen, server, viewer, window, area):
        self.bed, self.screen, self.server, self.viewer = bed, screen, server, viewer
        self.window = window
        self.area = area            # drawing area: absolute x, y, width, height
        self.origin = area[:2]

    def shot_mismatches(self, rect, expect=pattern, **kw):
        return mismatches(self.screen.screenshot(), self.origin, rect, expect, **kw)

    def wait_pixels(self, rect, expect=pattern, timeout=None):
        """Waits until rect of the desktop shows expect on the screen."""
        last = []
        def good():
            last[:] = self.shot_mismatches(rect, expect)
            return not last
        try:
            wait_until(good, timeout, interval=0.2, what='pixels of %r' % (rect,))
        except AssertionError:
            raise AssertionError('pixels differ ((x, y), got, want): %r' % last)

    MENU_ITEMS = ['Dismiss popup', 'Clipboard: local -> remote', 'Clipboard: local <- remote',
                  'Request refresh', 'Send ctrl-alt-del', 'Send ctrl-alt-enter', 'Disconnect']

    def open_menu(self, keys='ctrl+alt+Return'):
        """Presses keys on the focused viewer; returns the popup's geometry."""
        self.screen.focus(self.window)
        self.screen.xdotool('key', keys)
        return wait_until(lambda: (self.screen.popups() or [None])[0], what='the popup menu')

    def choose(self, label, menu=None):
        """Clicks the item with this label on the open menu at geometry
        menu, or on a menu opened for the purpose."""
        x, y, w, h = menu or self.open_menu()
        step = h / len(self.MENU_ITEMS)
        index = self.MENU_ITEMS.index(label)
        self.screen.xdotool('mousemove', x + w // 2, int(y + (index + 0.5) * step),
                            'sleep', '0.2', 'click', 1)
        wait_until(lambda: not self.screen.popups(), what='the menu to close')

    def choose_until(self, label, done, what, timeout=None):
        """Chooses the item again until done() holds: for effects that
        depend on server data the viewer reads at its own pace."""
        def attempt():
            self.choose(label)
            time.sleep(0.3)
            return done()
        return wait_until(attempt, timeout, interval=0, what=what)

    def click_at(self, x, y, button=1):
        self.screen.xdotool('mousemove', self.origin[0] + x, self.origin[1] + y,
                            'click', button)


def connect(test, screen_size=(1024, 768), desktop=(64, 48), depth=24, server_args=(),
            viewer_args=(), pre_args=(), bed=None, screen=None, env=None, title='rfb-test-server'):
    """Bed, display, test server and glassview, connected and exposed."""
    bed = bed or Bed(test)
    screen = screen or bed.xvfb(*screen_size, depth=depth)
    server = bed.test_server(desktop, *server_args)
    viewer = bed.glassview(screen, server.address, *viewer_args, pre_args=pre_args, env=env)
    server.wait_record('SetPixelFormat', count=2)
    window = screen.wait_window(title)
    origin = find_pattern(screen, window, desktop)
    return Session(bed, screen, server, viewer, window, origin + tuple(desktop))


def find_pattern(screen, window, desktop, timeout=None):
    """Absolute position of desktop pixel (0, 0) inside window, found by
    looking for the known pattern near the window's top-left corner (GTK's
    drawing area has no X window of its own to ask)."""
    wx, wy, _, _ = screen.geometry(window)
    probe = (0, 0, min(desktop[0], 24), min(desktop[1], 24))
    def search():
        image = screen.screenshot()
        for oy in range(wy, wy + 12):
            for ox in range(wx, wx + 12):
                if not mismatches(image, (ox, oy), probe, pattern, limit=1):
                    return (ox, oy)
        return None
    return wait_until(search, timeout, interval=0.2, what='the pattern in the window')


def address_of(port):
    # libvncclient adds 5900 to a number below 5900 (a display number);
    # ephemeral ports lie above that.
    return '127.0.0.1:%d' % port


class Viewer:
    def __init__(self, proc, out_path, err_path):
        self.proc = proc
        self.out_path = out_path
        self.err_path = err_path

    def finish(self, screen, timeout=None):
        """Waits for the exit, answering every "Error" dialog on the way with
        OK; returns (exit status, number of dialogs answered)."""
        answered = 0
        deadline = time.monotonic() + (timeout or TIMEOUT)
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.wait(0.1)
            for window in screen.find_windows('Error'):
                screen.xdotool('windowfocus', window, 'key', 'Return', check=False)
                answered += 1
                time.sleep(0.2)
            time.sleep(0.1)
        return self.proc.returncode, answered

    def stdout(self):
        with open(self.out_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def stderr(self):
        with open(self.err_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=None):
        try:
            return self.proc.wait(timeout or TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError('glassview still running; stdout:\n%s\nstderr:\n%s'
                                 % (self.stdout(), self.stderr()[-3000:]))

    def wait_output(self, text, stream='stdout', timeout=None):
        read = self.stdout if stream == 'stdout' else self.stderr
        return wait_until(lambda: text in read(), timeout, what='%r on %s' % (text, stream))

    def assert_clean(self, test):
        """No sanitizer report or GLib critical on standard error."""
        err = self.stderr()
        for marker in ('ERROR: AddressSanitizer', 'runtime error:', 'ERROR: LeakSanitizer',
                       '-CRITICAL **', 'Segmentation fault'):
            test.assertNotIn(marker, err, err[-4000:])


class Screen:
    """One X display and the X clients the tests run on it."""

    def __init__(self, bed, name, proc):
        self.bed = bed
        self.name = name
        self.proc = proc
        self.vnc_address = None

    def env(self):
        return {'DISPLAY': self.name, 'XAUTHORITY': '/dev/null'}

    def run(self, *args, check=True, input=None, timeout=None):
        env = dict(os.environ)
        env.update(self.env())
        result = subprocess.run(list(args), env=env, input=input, capture_output=True,
                                timeout=timeout or TIMEOUT)
        if check and result.returncode != 0:
            raise AssertionError('%s failed (%d): %s' % (' '.join(args), result.returncode,
                                                          result.stderr.decode('utf-8', 'replace')))
        return result.stdout.decode('utf-8', 'replace')

    def spawn(self, *args, **kw):
        env = dict(os.environ)
        env.update(self.env())
        kw.setdefault('stdout', subprocess.DEVNULL)
        kw.setdefault('stderr', subprocess.DEVNULL)
        return self.bed.spawn(list(args), env=env, **kw)

    def xdotool(self, *args, check=True):
        return self.run('xdotool', *[str(a) for a in args], check=check)

    def find_windows(self, title, visible=True):
        """Ids of the (mapped, unless visible is false) windows whose name is
        exactly title."""
        out = self.xdotool('search', *(['--onlyvisible'] if visible else []),
                           '--name', '^%s$' % re.escape(title), check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, title, timeout=None, visible=True):
        return wait_until(lambda: (self.find_windows(title, visible) or [None])[0], timeout,
                          what='window %r on %s' % (title, self.name))

    def wait_no_window(self, title, timeout=None):
        wait_until(lambda: not self.find_windows(title), timeout,
                   what='window %r to go' % title)

    def geometry(self, window):
        """(x, y, width, height) of a window, x and y relative to the root."""
        out = self.run('xwininfo', '-id', str(window))
        value = lambda key: int(re.search(key + r':\s+(-?\d+)', out).group(1))
        return (value('Absolute upper-left X'), value('Absolute upper-left Y'),
                value('Width'), value('Height'))

    def popups(self):
        """Geometry of every viewable override-redirect top-level window
        (open menus)."""
        found = []
        for line in self.run('xwininfo', '-root', '-children').splitlines():
            m = re.match(r'\s+(0x[0-9a-f]+) ', line)
            if not m:
                continue
            info = self.run('xwininfo', '-id', m.group(1), '-all', check=False)
            if 'IsViewable' in info and re.search(r'Override Redirect State: yes', info):
                value = lambda key: int(re.search(key + r':\s+(-?\d+)', info).group(1))
                found.append((value('Absolute upper-left X'), value('Absolute upper-left Y'),
                              value('Width'), value('Height')))
        return found

    def window_name(self, window):
        return self.xdotool('getwindowname', window).rstrip('\n')

    def focus(self, window):
        self.xdotool('windowfocus', '--sync', window)

    def answer_dialog(self, title, *xdotool_args, timeout=None):
        """Focuses the dialog called title and runs xdotool on it, e.g.
        answer_dialog('Password', 'type', 'secret') then ('key', 'Return')."""
        window = self.wait_window(title, timeout)
        self.focus(window)
        if xdotool_args:
            self.xdotool(*xdotool_args)
        return window

    def screenshot(self):
        # xwd walks the window tree and fails with BadWindow when a window
        # (the connecting notice, a dialog) goes away during the capture.
        for attempt in range(5):
            shot = subprocess.run(['xwd', '-root', '-silent', '-display', self.name],
                                  capture_output=True, timeout=TIMEOUT)
            if shot.returncode == 0:
                return parse_xwd(shot.stdout)
            time.sleep(0.05)
        raise AssertionError('xwd failed on %s: %s' % (self.name, shot.stderr.decode(errors='replace')))

    def pointer(self):
        """(x, y) of the display's pointer."""
        out = self.xdotool('getmouselocation', '--shell')
        fields = dict(line.split('=', 1) for line in out.split())
        return int(fields['X']), int(fields['Y'])

    def clipboard_bytes(self, selection='clipboard'):
        env = dict(os.environ)
        env.update(self.env())
        return subprocess.run(['xclip', '-o', '-selection', selection, '-t', 'UTF8_STRING'],
                              env=env,
                              capture_output=True, timeout=10).stdout

    def set_clipboard(self, data, selection='clipboard', target='UTF8_STRING'):
        """Owns the selection with data (bytes) until the test ends."""
        proc = self.spawn('xclip', '-i', '-selection', selection, '-t', target, '-loops', '0',
                          stdin=subprocess.PIPE)
        proc.stdin.write(data)
        proc.stdin.close()
        # xclip forks to serve the selection; the child keeps the session.
        wait_until(lambda: self.clipboard_bytes(selection) == data, what='clipboard owner')

    def show_pattern(self, width, height, offset=(0, 0)):
        """Tiles the root window with the known pattern, from offset on."""
        ppm = self.bed.path('pattern%dx%d.ppm' % (width, height))
        with open(ppm, 'wb') as f:
            f.write(b'P6 %d %d 255\n' % (width, height))
            f.write(bytes(c for y in range(height) for x in range(width)
                          for c in pattern(x + offset[0], y + offset[1])))
        # display exits with 1 even when it has set the background (it
        # tiles the root window with the image).
        self.run('display', '-window', 'root', ppm, check=False)


class Image:
    """A screenshot: raw channel values and their widths in bits."""

    def __init__(self, width, height, bpp, line, little, masks, data):
        self.width, self.height = width, height
        self.bytes = bpp // 8
        self.line = line
        self.little = little
        self.data = data
        self.masks = masks
        self.shifts = [(m & -m).bit_length() - 1 for m in masks]
        self.bits = [bin(m).count('1') for m in masks]

    def raw(self, x, y):
        offset = y * self.line + x * self.bytes
        return int.from_bytes(self.data[offset:offset + self.bytes],
                              'little' if self.little else 'big')

    def pixel(self, x, y):
        """Channel values at the display's own precision."""
        v = self.raw(x, y)
        return tuple((v & m) >> s for m, s in zip(self.masks, self.shifts))

    def from8(self, rgb):
        """What an 8-bit colour becomes at this display's precision (the
        server's translation rounds to the nearest value)."""
        return tuple((c * ((1 << b) - 1) + 127) // 255 for c, b in zip(rgb, self.bits))

    def rgb8(self, x, y):
        return tuple(c << (8 - b) for c, b in zip(self.pixel(x, y), self.bits))


def parse_xwd(blob):
    fields = struct.unpack('>25I', blob[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bpp, line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    start = header_size + ncolors * 12
    return Image(width, height, bpp, line, byte_order == 0, masks, blob[start:])


def mismatches(image, origin, rect, expect, limit=10, tolerance=0):
    """Up to limit pixels of rect (desktop coordinates, drawn at origin on the
    screen) whose colour differs from expect(x, y) (8-bit rgb)."""
    x0, y0, w, h = rect
    found = []
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            got = image.pixel(origin[0] + x, origin[1] + y)
            want = image.from8(expect(x, y))
            if any(abs(a - b) > tolerance for a, b in zip(got, want)):
                found.append(((x, y), got, want))
                if len(found) >= limit:
                    return found
    return found


_RECORD = re.compile(r'(\w+)=(\S*)')


class TestServer:
    """tools/glassview/rfb_test_server: commands in, recorded client messages out."""

    def __init__(self, bed, args):
        self.lines = []
        self.cond = threading.Condition()
        self.proc = bed.spawn(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr_name='server%d.err' % len(bed.procs))
        first = self.proc.stdout.readline().decode()
        if not first.startswith('port '):
            raise AssertionError('test server did not start: %r' % first)
        self.port = int(first.split()[1])
        self.address = address_of(self.port)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode('latin-1').rstrip('\n'))
                self.cond.notify_all()
        with self.cond:
            self.lines.append('EOF')
            self.cond.notify_all()

    def _wait(self, predicate, timeout, what):
        deadline = time.monotonic() + (timeout or TIMEOUT)
        with self.cond:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError('test server: timed out waiting for %s; lines:\n%s'
                                         % (what, '\n'.join(self.lines[-30:])))
                self.cond.wait(left)

    def send(self, line):
        """Sends one command line; returns the mark for wait_answer."""
        with self.cond:
            start = len(self.lines)
        self.proc.stdin.write(line.encode('latin-1') + b'\n')
        self.proc.stdin.flush()
        return start

    def command(self, line, timeout=None):
        """Sends one command line and waits for its answer."""
        self.wait_answer(line, self.send(line), timeout)

    def wait_answer(self, line, start, timeout=None):
        word = line.split()[0]
        answer = self._wait(lambda: next((l for l in self.lines[start:]
                                          if l in ('ok ' + word, 'bad ' + word)), None),
                            timeout, 'answer to %r' % line)
        if answer != 'ok ' + word:
            raise AssertionError('test server refused %r' % line)

    def mark(self):
        """A position in the record, for the since= arguments below."""
        with self.cond:
            return len(self.lines)

    def records(self, kind=None, since=0):
        """Recorded lines of one kind (all kinds for None) as dicts: 'kind',
        'args' (the rest of the line) and its key=value fields, in arrival
        order, from position since on."""
        with self.cond:
            lines = self.lines[since:]
        out = []
        for line in lines:
            head, _, rest = line.partition(' ')
            if kind is not None and head != kind:
                continue
            record = dict(_RECORD.findall(rest))
            record['kind'] = head
            record['args'] = rest
            out.append(record)
        return out

    def wait_record(self, kind, count=1, timeout=None, where=None, since=0):
        """Waits until count records of kind (matching where) have arrived;
        returns all of them."""
        def enough():
            found = [r for r in self.records(kind, since) if where is None or where(r)]
            return found if len(found) >= count else None
        return self._wait(enough, timeout, '%d x %s' % (count, kind))


class XProxy:
    """A display (":N") whose X connections are relayed to screen, recording
    the viewer's PutImage rectangles; while hold_map is set its MapWindow
    requests become NoOperation (release_map maps those windows).  The real
    display should run without MIT-SHM
    (screen created with bed.xvfb(..., shm=False)) so that images travel as
    core PutImage requests."""

    def __init__(self, bed, screen):
        self.screen = screen
        self.put_images = []          # (drawable, x, y, w, h) in order
        self.hold_map = False
        self.unmapped = []            # windows whose MapWindow was dropped
        self.lock = threading.Lock()
        self.listener, self.number = self._claim_display()
        self.name = ':%d' % self.number
        bed.test.addCleanup(self._release)
        threading.Thread(target=self._accept, daemon=True).start()

    def env(self):
        return {'DISPLAY': self.name, 'XAUTHORITY': '/dev/null'}

    def _claim_display(self):
        for number in range(600, 1600):
            lock = '/tmp/.X%d-lock' % number
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            os.write(fd, b'%10d\n' % os.getpid())
            os.close(fd)
            path = '/tmp/.X11-unix/X%d' % number
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            listener.listen(8)
            self.paths = (lock, path)
            return listener, number
        raise AssertionError('no free display number for the X proxy')

    def _release(self):
        self.listener.close()
        for path in self.paths:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            upstream.connect('/tmp/.X11-unix/X%s' % self.screen.name[1:])
            conn = {'order': 'little'}
            threading.Thread(target=self._requests, args=(conn, client, upstream),
                             daemon=True).start()
            threading.Thread(target=self._events, args=(conn, upstream, client),
                             daemon=True).start()

    @staticmethod
    def _read(sock, n):
        data = b''
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _requests(self, conn, src, dst):
        try:
            head = self._read(src, 12)
            order = conn['order'] = 'little' if head[0:1] == b'l' else 'big'
            pad = lambda n: (n + 3) & ~3
            name_len = int.from_bytes(head[6:8], order)
            data_len = int.from_bytes(head[8:10], order)
            dst.sendall(head + self._read(src, pad(name_len) + pad(data_len)))
            while True:
                head = self._read(src, 4)
                length = int.from_bytes(head[2:4], order)
                if length == 0:                       # BIG-REQUESTS
                    extra = self._read(src, 4)
                    head += extra
                    length = int.from_bytes(extra, order) - 1
                body = self._read(src, length * 4 - 4)
                if head[0] == 8 and self.hold_map:    # MapWindow -> NoOperation
                    with self.lock:
                        self.unmapped.append(int.from_bytes(body[0:4], order))
                    head = bytes([127]) + head[1:]
                if head[0] == 72:                     # PutImage
                    drawable = int.from_bytes(body[0:4], order)
                    w, h, x, y = (int.from_bytes(body[i:i + 2], order, signed=i >= 12)
                                  for i in (8, 10, 12, 14))
                    with self.lock:
                        self.put_images.append((drawable, x, y, w, h))
                dst.sendall(head + body)
        except (EOFError, OSError):
            pass
        finally:
            for sock in (src, dst):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _events(self, conn, src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass

    def release_map(self):
        """Maps, from another connection, the windows held back so far."""
        with self.lock:
            self.hold_map = False
            windows, self.unmapped = self.unmapped, []
        for window in windows:
            self.screen.xdotool('windowmap', window, check=False)

    def images_since(self, mark):
        with self.lock:
            return self.put_images[mark:]

    def mark(self):
        with self.lock:
            return len(self.put_images)


class XClient:
    """Direct Xlib calls (ctypes) for what no command-line tool offers."""

    class CursorImage(ctypes.Structure):
        _fields_ = [('x', ctypes.c_short), ('y', ctypes.c_short),
                    ('width', ctypes.c_ushort), ('height', ctypes.c_ushort),
                    ('xhot', ctypes.c_ushort), ('yhot', ctypes.c_ushort),
                    ('cursor_serial', ctypes.c_ulong),
                    ('pixels', ctypes.POINTER(ctypes.c_ulong)),
                    ('atom', ctypes.c_ulong), ('name', ctypes.c_char_p)]

    class ClientMessage(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong),
                    ('send_event', ctypes.c_int), ('display', ctypes.c_void_p),
                    ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                    ('format', ctypes.c_int), ('data', ctypes.c_long * 5),
                    ('pad', ctypes.c_long * 12)]

    def __init__(self, display_name):
        self.x11 = ctypes.CDLL('libX11.so.6')
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.c_void_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise AssertionError('cannot open display %s' % display_name)

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def cursor(self):
        """(width, height, xhot, yhot, ARGB pixels by rows) of the cursor on
        screen now, through XFixes."""
        xfixes = ctypes.CDLL('libXfixes.so.3')
        xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(self.CursorImage)
        xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        image = xfixes.XFixesGetCursorImage(self.display).contents
        pixels = [[image.pixels[row * image.width + col] & 0xffffffff
                   for col in range(image.width)] for row in range(image.height)]
        return image.width, image.height, image.xhot, image.yhot, pixels

    def delete_window(self, window):
        """What a window manager sends when the user closes a window."""
        event = self.ClientMessage()
        event.type = 33                              # ClientMessage
        event.window = window
        event.message_type = self.x11.XInternAtom(self.display, b'WM_PROTOCOLS', 0)
        event.format = 32
        event.data[0] = self.x11.XInternAtom(self.display, b'WM_DELETE_WINDOW', 0)
        self.x11.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.display)


def key_events(records):
    """(down, keysym) pairs of KeyEvent records."""
    return [(int(r['down']), int(r['key'], 16)) for r in records]
