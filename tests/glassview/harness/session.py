"""A viewer connected to the test server: the opening most tests share, the
search for the desktop on the screen, and the popup menu."""

import time

from .bed import Bed
from .screenshot import mismatches, pattern
from .waiting import wait_until


class Session:
    """A viewer and its server on one display; from connect, with the first
    expose done and the desktop found on the screen."""

    def __init__(self, bed, screen, server, viewer, window=None, area=None):
        self.bed, self.screen, self.server, self.viewer = bed, screen, server, viewer
        self.window = window
        self.area = area            # drawing area: absolute x, y, width, height
        self.origin = area[:2] if area else None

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


def start(test, *server_args, desktop=(64, 48), screen_size=(640, 480), depth=24,
          viewer_args=(), pre_args=(), bed=None, screen=None, env=None, exposed=True, tty=False):
    """Bed, display, test server with server_args and glassview on it.  With
    exposed, waits for the pixel format the viewer sends at its first expose
    (after the one it sends on connecting); the window and the desktop's
    position are left to the caller (see connect)."""
    bed = bed or Bed(test)
    screen = screen or bed.xvfb(*screen_size, depth=depth)
    server = bed.test_server(desktop, *server_args)
    viewer = bed.glassview(screen, server.address, *viewer_args, pre_args=pre_args, env=env,
                           tty=tty)
    if exposed:
        server.wait_record('SetPixelFormat', count=2)
    return Session(bed, screen, server, viewer)


def connect(test, screen_size=(1024, 768), desktop=(64, 48), depth=24, server_args=(),
            viewer_args=(), pre_args=(), bed=None, screen=None, env=None, title='rfb-test-server',
            tty=False):
    """Bed, display, test server and glassview, connected and exposed, the
    desktop found in the window called title."""
    session = start(test, *server_args, desktop=desktop, screen_size=screen_size, depth=depth,
                    viewer_args=viewer_args, pre_args=pre_args, bed=bed, screen=screen, env=env,
                    tty=tty)
    session.window = session.screen.wait_window(title)
    session.origin = find_pattern(session.screen, session.window, desktop)
    session.area = session.origin + tuple(desktop)
    return session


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
