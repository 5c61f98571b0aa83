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

    session = harness.start(self, '--claim-size', '16384x16')
        # the same opening on a 640x480 display, up to the pixel format of
        # the first expose (exposed=False: nothing waited for); no window
        # or origin is looked for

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
WM_DELETE_WINDOW a window manager sends, a keyboard grab, the keys held
down).

The viewer runs with GTK's stock theme, whose viewport frame is 2 pixels a
side (STOCK_FRAME); Bed.gtkrc gives a 1-pixel one.  Waiting, time-outs
(TIMEOUT, scaled in the sanitizer build) and ending processes come from the
shared bed, testbed.
Environment (set by CTest): GLASSVIEW, RFB_TEST_SERVER, TT_SANITIZE, and
tests/ on PYTHONPATH.

One module per concept: waiting, bed (processes), screen (an X display),
screenshot, rfb_server (the test server's client), viewer, session, xproxy;
XClient is the shared bed's (testbed.xclient), since touchcal's tests close
windows with it too.
"""

from .bed import GLASSVIEW, RFB_TEST_SERVER, STOCK_FRAME, Bed
from .rfb_server import TestServer, address_of, key_events
from .relay import Relay
from .screen import Screen
from .screenshot import Image, mismatches, parse_xwd, pattern
from .session import Session, connect, find_pattern, start
from .viewer import Viewer
from .waiting import SANITIZED, TIMEOUT, wait_until
from testbed.xclient import XClient
from .xproxy import XProxy

__all__ = [
    'GLASSVIEW', 'RFB_TEST_SERVER', 'SANITIZED', 'STOCK_FRAME', 'TIMEOUT', 'Bed', 'Image', 'Relay',
    'Screen', 'Session', 'TestServer', 'Viewer', 'XClient', 'XProxy', 'address_of', 'connect',
    'find_pattern', 'key_events', 'mismatches', 'parse_xwd', 'pattern', 'start', 'wait_until',
]
