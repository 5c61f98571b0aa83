"""Against servers no one here wrote: TigerVNC's Xvnc and x11vnc on Xvfb.

Known content goes onto the server's own X display; what the viewer shows is
compared pixel for pixel, and what it sends is looked for on that display.
The library's options after "--" leave out tight, whose JPEG would make the
pixels approximate."""

import itertools
import re
import unittest

import harness

LOSSLESS = ('--', '-encodings', 'zrle hextile raw')
SIZE = (160, 120)


def xvnc(bed):
    remote = bed.xvnc(*SIZE, args=('-SecurityTypes', 'None', '-desktop', 'gv-xvnc'))
    return remote, 'gv-xvnc'


def x11vnc(bed):
    remote = bed.xvfb(*SIZE)
    bed.x11vnc(remote, '-desktop', 'gv-x11vnc', '-nocursor')
    return remote, 'gv-x11vnc'


SERVERS = [('Xvnc', xvnc), ('x11vnc', x11vnc)]


class RealServers(unittest.TestCase):
    def connect(self, make_server, before=None, depth=24):
        bed = harness.Bed(self)
        remote, title = make_server(bed)
        if before:
            before(remote)
        local = bed.xvfb(640, 480, depth=depth)
        viewer = bed.glassview(local, remote.vnc_address, pre_args=LOSSLESS)
        window = local.wait_window(title)
        return bed, remote, local, viewer, window

    def test_desktop_appears_pixel_exact(self):
        # The viewer's display at 24 and 16 bits: the servers translate to
        # the format it asks for, which they must accept first.  Each server
        # rounds 8-bit channels to 5 or 6 bits in its own way: one step off.
        for (name, make_server), depth in itertools.product(SERVERS, (24, 16)):
            with self.subTest(server=name, depth=depth):
                bed, remote, local, viewer, window = self.connect(
                    make_server, lambda remote: remote.show_pattern(*SIZE), depth)
                origin = harness.find_pattern(local, window, SIZE)
                tolerance = 0 if depth == 24 else 1
                harness.wait_until(
                    lambda: not harness.mismatches(local.screenshot(), origin, (0, 0) + SIZE,
                                                   harness.pattern, tolerance=tolerance),
                    what='the whole desktop')
                self.assertTrue(viewer.alive())
                bed.close()

    def test_pointer_and_keys_arrive_on_the_server_display(self):
        for name, make_server in SERVERS:
            with self.subTest(server=name):
                bed, remote, local, viewer, window = self.connect(make_server)
                events = bed.path('xev.out')
                with open(events, 'w') as out:
                    remote.spawn('xev', '-geometry', '%dx%d+0+0' % SIZE, stdout=out)
                def read():
                    with open(events, encoding='utf-8', errors='replace') as f:
                        return f.read()
                harness.wait_until(lambda: 'MapNotify' in read(), what='xev')
                x0, y0, _, _ = local.geometry(window)
                # The drawing area sits inside the viewport's frame.
                frame = harness.STOCK_FRAME
                local.xdotool('mousemove', x0 + frame + 30, y0 + frame + 40)
                harness.wait_until(lambda: remote.pointer() == (30, 40),
                                   what='the server pointer at (30, 40)')
                # A click at xdotool's speed, over before the viewer sees it.
                local.xdotool('click', 1)
                local.focus(window)
                local.xdotool('key', 'a', 'key', 'Return')
                def seen():
                    text = read()
                    return ('ButtonRelease' in text and 'button 1,' in text and
                            re.search(r'KeyPress.*\n.*\n.*keysym 0x61, a\)', text) and
                            re.search(r'KeyRelease.*\n.*\n.*keysym 0xff0d, Return\)', text))
                harness.wait_until(seen, what='button and keys in xev')
                bed.close()

    def test_no_key_stays_down_when_shift_is_let_go_first(self):
        # Shift makes the 1 key exclam on its press and 1 again by its
        # release; Xvnc lets go only of the keysym it was given pressed.
        bed, remote, local, viewer, window = self.connect(xvnc)
        server_keyboard = harness.XClient(remote.name)
        local.focus(window)
        local.xdotool('keydown', 'shift', 'keydown', '1')
        harness.wait_until(lambda: len(server_keyboard.keys_down()) == 2,
                           what='Shift and 1 down on the server')
        local.xdotool('keyup', 'shift', 'keyup', '1')
        harness.wait_until(lambda: not server_keyboard.keys_down(),
                           what='no key down on the server')
        server_keyboard.close()
        bed.close()

    def test_clipboard_is_converted_both_ways(self):
        # x11vnc (0.9.16 here) sets no selection of its display for received
        # cut text under this bed, so Xvnc alone shows the round trip.
        for name, make_server in SERVERS[:1]:
            with self.subTest(server=name):
                bed, remote, local, viewer, window = self.connect(make_server)
                x0, y0, _, _ = local.geometry(window)
                session = harness.Session(bed, local, None, viewer, window,
                                          (x0 + harness.STOCK_FRAME,
                                           y0 + harness.STOCK_FRAME) + SIZE)
                local.set_clipboard('été'.encode('utf-8'))
                session.choose('Clipboard: local -> remote')
                harness.wait_until(lambda: remote.clipboard_bytes() == 'été'.encode('utf-8'),
                                   what='été in the server clipboard')
                remote.set_clipboard('à bientôt'.encode('utf-8'))
                # The server sends its new clipboard when it notices it.
                session.choose_until(
                    'Clipboard: local <- remote',
                    lambda: local.clipboard_bytes() == 'à bientôt'.encode('utf-8'),
                    'à bientôt in the local clipboard')
                bed.close()


def lattice_mismatches(image, origin, size, expect, tolerance):
    """Mismatches on every 8th row and column of a desktop region and on its
    last row and column: enough to see any stale or shifted area, at a
    fraction of the cost of every pixel."""
    w, h = size
    rects = [(0, y, w, 1) for y in list(range(0, h, 8)) + [h - 1]]
    rects += [(x, 0, 1, h) for x in list(range(0, w, 8)) + [w - 1]]
    for rect in rects:
        found = harness.mismatches(image, origin, rect, expect, limit=3, tolerance=tolerance)
        if found:
            return found
    return []


class XvncResizes(unittest.TestCase):
    """Xvnc's own size changes (xrandr --fb on its display), each followed
    by the window as the first size is."""

    SEQUENCE = [(800, 600), (1200, 900), (640, 480), (1040, 780), (1920, 1080), (800, 600)]
    SCREEN = (1280, 1024)
    # 85 % of the screen: the window for a desktop wider than 1087.
    SCALED = (1087, 870)

    def test_the_window_follows_every_size_change(self):
        # Also over anonymous TLS (VeNCrypt TLSNone), where the viewer's
        # messages go through the library's TLS layer.
        for depth, security in ((24, 'None'), (16, 'None'), (24, 'TLSNone')):
            with self.subTest(depth=depth, security=security):
                self.follow_sequence(depth, security)

    def follow_sequence(self, depth, security):
        bed = harness.Bed(self)
        remote = bed.xvnc(1024, 768, args=('-SecurityTypes', security, '-desktop', 'gv-resize'))
        # A tile of whole multiples of 256 continues the pattern seamlessly
        # over any size of the root window.
        remote.show_pattern(1024, 768)
        relay = harness.Relay(bed, remote.vnc_address)
        local = bed.xvfb(*self.SCREEN, depth=depth)
        viewer = bed.glassview(local, relay.address, pre_args=LOSSLESS)
        window = local.wait_window('gv-resize')
        tolerance = 0 if depth == 24 else 1
        frame = harness.STOCK_FRAME
        for size in self.SEQUENCE:
            with self.subTest(size=size):
                # xrandr says the output no longer fits after a shrink, and
                # changes the screen all the same.
                remote.run('xrandr', '--fb', '%dx%d' % size, check=False)
                fits = size[0] <= self.SCALED[0]
                want = (size[0] + 2 * frame, size[1] + 2 * frame) if fits else self.SCALED
                harness.wait_until(lambda: local.geometry(window)[2:] == want,
                                   what='a window of %dx%d' % want)
                x0, y0, ww, wh = local.geometry(window)
                origin = (x0 + frame, y0 + frame)
                if fits:
                    # The whole desktop and nothing else inside the frame.
                    shown = size
                else:
                    # Scroll bars along the bottom and the right edge: what
                    # they leave is the desktop's top-left corner.
                    shown = (ww - 2 * frame - 20, wh - 2 * frame - 20)
                last = []
                def right():
                    image = local.screenshot()
                    last[:] = lattice_mismatches(image, origin, shown, harness.pattern,
                                                 tolerance)
                    if last or fits:
                        return not last
                    # No pattern under the scroll bars: they are there.
                    bottom = harness.mismatches(image, (x0, y0 + wh - 8),
                                                (0, 0, ww - 30, 1), harness.pattern,
                                                limit=ww, tolerance=tolerance)
                    side = harness.mismatches(image, (x0 + ww - 8, y0),
                                              (0, 0, 1, wh - 30), harness.pattern,
                                              limit=wh, tolerance=tolerance)
                    last[:] = [('scroll bars', len(bottom), len(side))]
                    return len(bottom) > (ww - 30) * 0.9 and len(side) > (wh - 30) * 0.9
                try:
                    harness.wait_until(right, interval=0.2, what='the desktop of %dx%d' % size)
                except AssertionError:
                    raise AssertionError('%dx%d: %r' % (size + (last,)))
        if security == 'None':
            # The relay reads the viewer's messages where they are plain.
            self.press_beyond_the_desktop(local, window, relay)
        self.assertTrue(viewer.alive())
        viewer.assert_clean(self)
        bed.close()

    def press_beyond_the_desktop(self, local, window, relay):
        # A window made larger than the desktop (as a window manager may):
        # a press beyond the desktop is not sent, one on it is.
        frame = harness.STOCK_FRAME
        local.xdotool('windowsize', window, 1000, 800)
        harness.wait_until(lambda: local.geometry(window)[2:] == (1000, 800),
                           what='the larger window')
        x0, y0, _, _ = local.geometry(window)
        mark = len(relay.pointer_events())
        local.xdotool('mousemove', x0 + frame + 900, y0 + frame + 700, 'click', 1)
        local.xdotool('mousemove', x0 + frame + 100, y0 + frame + 100, 'click', 1)
        harness.wait_until(lambda: any(mask == 1 for _, mask, _, _ in
                                       relay.pointer_events()[mark:]),
                           what='the press on the desktop')
        presses = [(x, y) for _, mask, x, y in relay.pointer_events()[mark:] if mask & 1]
        self.assertEqual(presses, [(100, 100)])


if __name__ == '__main__':
    unittest.main()
