"""The processes and the temporary directory of one test: X servers, VNC
servers and viewers, all ended by the test's clean-ups, also when it fails."""

import os
import shutil
import subprocess
import tempfile

import testbed

from .rfb_server import TestServer
from .screen import Screen
from .viewer import Viewer
from .waiting import wait_until

# Set by CTest.
GLASSVIEW = os.environ.get('GLASSVIEW', '')
RFB_TEST_SERVER = os.environ.get('RFB_TEST_SERVER', '')
SETPRIV = shutil.which('setpriv')
# The viewport's frame in GTK's stock theme, on each side of the desktop.
STOCK_FRAME = 2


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
        """A theme file giving viewports a 1-pixel frame, for env's
        GTK2_RC_FILES: GTK's stock theme, which the viewer otherwise runs
        with, draws 2 pixels a side."""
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
        testbed.stop(self.procs)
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

    def glassview(self, screen, address, *args, program=None, env=None, pre_args=(), tty=False):
        """Starts the viewer on screen; address is host:port or a socket path.

        pre_args come before the address (e.g. ('-u', 'bob')), args after it.
        With tty, its standard input is a terminal, as when a person starts
        it from a shell; otherwise it is /dev/null, as in the kiosk."""
        full_env = dict(os.environ)
        full_env.update(screen.env())
        full_env.setdefault('LC_ALL', 'C')
        # GTK's stock theme, as a user has it.
        full_env.pop('GTK2_RC_FILES', None)
        full_env.pop('GTK_MODULES', None)
        if env:
            full_env.update(env)
        index = len(self.procs)
        out = open(self.path('viewer%d.out' % index), 'wb')
        err = open(self.path('viewer%d.err' % index), 'wb')
        terminal = os.openpty() if tty else None
        try:
            proc = self.spawn([program or GLASSVIEW] + list(pre_args) + [address] + list(args),
                              stdout=out, stderr=err, env=full_env,
                              stdin=terminal[1] if terminal else subprocess.DEVNULL)
        finally:
            out.close()
            err.close()
            if terminal:
                os.close(terminal[1])
                # The terminal's other end stays open as long as the test.
                self.test.addCleanup(os.close, terminal[0])
        return Viewer(proc, self.path('viewer%d.out' % index), self.path('viewer%d.err' % index))
