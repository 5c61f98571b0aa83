"""Test bed for glassview's black-box tests: X displays, VNC servers, viewer.

Usage, inside a unittest.TestCase method (everything started through a Bed
is stopped and removed by the test's cleanups, also when it fails):

    import harness
    bed = harness.Bed(self)
    screen = bed.xvfb(1024, 768)              # own Xvfb (-displayfd); depth=16 too
    server = bed.test_server(size=(64, 48))   # tools/rfb_test_server, ephemeral port
    viewer = bed.glassview(screen, server.address)   # extra args after the address
    win = screen.wait_window('rfb-test-server')      # top-level window id by title
    server.wait_record('SetPixelFormat', count=2)    # client messages as dicts
    server.command('fill 0 0 8 8 ff0000')             # waits for the "ok" answer
    shot = screen.screenshot()                        # xwd of the root window
    bad = harness.mismatches(shot, origin, (0, 0, 64, 48), harness.pattern)
    screen.answer_dialog('Error', 'key', 'Return')   # xdotool on a dialog
    self.assertEqual(viewer.wait(), 0)
    viewer.stdout() / viewer.stderr()                # what it printed so far

Real servers: bed.xvnc(w, h) gives a Screen whose .vnc_address is a unix
socket path of TigerVNC's Xvnc (-SecurityTypes None unless args say
otherwise); bed.x11vnc(screen) serves an existing Xvfb and returns its
address.  screen.show_pattern(w, h) paints the known pattern on a display's
root window.  TIMEOUT scales with the sanitizer build (TT_SANITIZE).

Environment (set by CTest): GLASSVIEW, RFB_TEST_SERVER, TT_SANITIZE.
"""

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

    def spawn(self, args, stderr_name=None, **kw):
        """Starts a process that close() ends; stderr_name sends its standard
        error to that file of the temporary directory."""
        kw.setdefault('stdin', subprocess.DEVNULL)
        kw.setdefault('start_new_session', True)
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

    def xvfb(self, width=1024, height=768, depth=24):
        return self._x_server(['Xvfb', '-screen', '0', '%dx%dx%d' % (width, height, depth),
                               '-nolisten', 'tcp', '-noreset'])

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

    def x11vnc(self, screen):
        """x11vnc serving an existing display; returns its unix socket path."""
        sock = self.path('x11vnc%d.sock' % len(self.procs))
        self.spawn(['x11vnc', '-display', screen.name, '-unixsock', sock, '-rfbport', '0',
                    '-forever', '-shared', '-nopw', '-quiet', '-noxdamage'],
                   stdout=subprocess.DEVNULL, stderr_name='x11vnc.log')
        wait_until(lambda: os.path.exists(sock), what='x11vnc socket')
        screen.vnc_address = sock
        return sock

    # ---- VNC peers ---------------------------------------------------------

    def test_server(self, size=(64, 48), *args):
        """tools/rfb_test_server with --size and any further options."""
        return TestServer(self, [RFB_TEST_SERVER, '--size', '%dx%d' % size] + list(args))

    def glassview(self, screen, address, *args, program=None, env=None, pre_args=()):
        """Starts the viewer on screen; address is host:port or a socket path.

        pre_args come before the address (e.g. ('-u', 'bob')), args after it."""
        full_env = sanitizer_env()
        full_env.update(screen.env())
        full_env.setdefault('LC_ALL', 'C')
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


def address_of(port):
    # libvncclient reads "host:N" as display N below 100 and as a port above.
    return '127.0.0.1:%d' % port


class Viewer:
    def __init__(self, proc, out_path, err_path):
        self.proc = proc
        self.out_path = out_path
        self.err_path = err_path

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

    def find_windows(self, title):
        """Ids of the mapped windows whose name is exactly title."""
        out = self.xdotool('search', '--onlyvisible', '--name', '^%s$' % re.escape(title),
                           check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, title, timeout=None):
        return wait_until(lambda: (self.find_windows(title) or [None])[0], timeout,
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

    def dialog_text(self, window):
        """Not available through X: GTK draws its labels itself."""
        raise NotImplementedError

    def screenshot(self):
        return parse_xwd(subprocess.run(['xwd', '-root', '-silent', '-display', self.name],
                                        capture_output=True, check=True,
                                        timeout=TIMEOUT).stdout)

    def pointer(self):
        """(x, y) of the display's pointer."""
        out = self.xdotool('getmouselocation', '--shell')
        fields = dict(line.split('=', 1) for line in out.split())
        return int(fields['X']), int(fields['Y'])

    def clipboard_bytes(self, selection='clipboard'):
        env = dict(os.environ)
        env.update(self.env())
        return subprocess.run(['xclip', '-o', '-selection', selection], env=env,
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
        """What an 8-bit colour becomes at this display's precision."""
        return tuple(c >> (8 - b) for c, b in zip(rgb, self.bits))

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
    """tools/rfb_test_server: commands in, recorded client messages out."""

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

    def command(self, line, timeout=None):
        """Sends one command line and waits for its answer."""
        word = line.split()[0]
        with self.cond:
            start = len(self.lines)
        self.proc.stdin.write(line.encode('latin-1') + b'\n')
        self.proc.stdin.flush()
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


def key_events(records):
    """(down, keysym) pairs of KeyEvent records."""
    return [(int(r['down']), int(r['key'], 16)) for r in records]
