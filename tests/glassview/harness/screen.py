"""One X display and the X clients the tests run on it (xdotool, xwininfo,
xwd, xclip, ImageMagick's display)."""

import os
import re
import subprocess
import time

from .screenshot import parse_xwd, pattern
from .waiting import TIMEOUT, wait_until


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

    def root_children(self):
        """xwininfo's list of the root window's children. It fails when a
        child goes between its listing and its query (GTK's short-lived
        windows do), so a failure is taken as a reason to look again."""
        def listing():
            try:
                return self.run('xwininfo', '-root', '-children')
            except AssertionError:
                return None
        return wait_until(listing, what='a list of the windows on %s' % self.name)

    def toplevels(self):
        """Ids of the root window's children, mapped or not."""
        out = self.root_children()
        return [int(m.group(1), 16) for m in re.finditer(r'^\s+(0x[0-9a-f]+) ', out, re.M)]

    def popups(self):
        """Geometry of every viewable override-redirect top-level window
        (open menus)."""
        found = []
        for line in self.root_children().splitlines():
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
