"""The window: pixel format, drawing, cursor, sizing, first expose, resizes."""

import time
import unittest

import harness


def pixel_format(record):
    return tuple(int(record[k]) for k in ('bpp', 'depth', 'true_colour', 'red_max',
                                          'green_max', 'blue_max', 'red_shift',
                                          'green_shift', 'blue_shift'))


class PixelFormat(unittest.TestCase):
    def test_format_follows_the_display_and_the_desktop_is_exact(self):
        cases = [
            # display depth, (bpp, depth, true colour, maxima, shifts) sent
            # twice; the depth is the display's (servers refuse a 5-6-5
            # format of depth 15)
            (24, (32, 24, 1, 255, 255, 255, 16, 8, 0)),
            (16, (16, 16, 1, 31, 63, 31, 11, 5, 0)),
        ]
        for depth, expected in cases:
            with self.subTest(depth=depth):
                session = harness.connect(self, depth=depth, desktop=(96, 64))
                formats = session.server.records('SetPixelFormat')
                self.assertEqual([pixel_format(r) for r in formats], [expected] * 2)
                # The format is sent again at the first expose, together with
                # the encodings, after the initial update request.
                kinds = [r['kind'] for r in session.server.records()
                         if r['kind'] in ('SetPixelFormat', 'SetEncodings',
                                          'FramebufferUpdateRequest')]
                self.assertEqual(kinds[:5], ['SetPixelFormat', 'SetEncodings',
                                             'FramebufferUpdateRequest', 'SetPixelFormat',
                                             'SetEncodings'])
                session.wait_pixels((0, 0, 96, 64))


class Drawing(unittest.TestCase):
    def test_an_update_is_drawn_as_its_rectangle_only(self):
        bed = harness.Bed(self)
        screen = bed.xvfb(640, 480, shm=False)
        proxy = harness.XProxy(bed, screen)
        session = harness.connect(self, bed=bed, screen=screen, desktop=(80, 60),
                                  env=proxy.env())
        session.wait_pixels((0, 0, 80, 60))
        # Let the first drawing finish before counting.
        quiet = [proxy.mark()]
        def settled():
            time.sleep(0.5)
            now = proxy.mark()
            if now == quiet[0]:
                return True
            quiet[0] = now
            return False
        harness.wait_until(settled, interval=0, what='no more drawing')
        mark = proxy.mark()
        session.server.command('fill 10 12 7 5 ff0000')
        red = lambda x, y: (255, 0, 0) if 10 <= x < 17 and 12 <= y < 17 else harness.pattern(x, y)
        session.wait_pixels((0, 0, 80, 60), red)
        images = proxy.images_since(mark)
        self.assertTrue(images)
        self.assertEqual({(w, h) for _, _, _, w, h in images}, {(7, 5)}, images)

    def test_an_update_paused_in_its_middle_is_drawn_whole_after_the_pause(self):
        # Four raw bands of grey, the message stopped for 2 s in the third:
        # the library has decoded two and a half bands into the frame
        # buffer, and the window is serviced meanwhile.
        w, h = 64, 48
        session = harness.connect(self, desktop=(w, h))
        session.wait_pixels((0, 0, w, h))
        grey = lambda y: (0x20 + 0x40 * (y // 12),) * 3
        message = bytes([0, 0, 0, 4])
        for band in range(4):
            y = 12 * band
            message += b''.join(v.to_bytes(2, 'big') for v in (0, y, w, 12)) + bytes(4)
            message += pixels_in_viewer_format(session, grey(y)) * (w * 12)
        split = 4 + 2 * (12 + 4 * w * 12) + 12 + 4 * w * 6
        pause = 2.0
        start = time.monotonic()
        mark = session.server.send('raw-paused %d %s %s' % (
            1000 * pause, message[:split].hex(), message[split:].hex()))
        time.sleep(0.3)
        while time.monotonic() - start < pause - 0.4:
            self.assertEqual(session.shot_mismatches((0, 0, w, h), limit=1), [],
                             'drawn in part %.1f s into the pause' % (time.monotonic() - start))
        session.server.wait_answer('raw-paused', mark)
        session.wait_pixels((0, 0, w, h), lambda x, y: grey(y))
        session.viewer.assert_clean(self)

    def test_cursor_is_the_ring_with_hot_spot_2_2(self):
        session = harness.connect(self)
        x, y = session.origin
        session.screen.xdotool('mousemove', x + 20, y + 20)
        rows = [' ... ', '.+++.', '.+ +.', '.+++.', ' ... ']
        colour = {' ': 0x00000000, '.': 0xff000000, '+': 0xffffffff}
        want = [[colour[c] for c in row] for row in rows]
        xlib = harness.XClient(session.screen.name)
        self.addCleanup(xlib.close)
        got = harness.wait_until(lambda: (lambda c: c if c[0] == 5 else None)(xlib.cursor()),
                                 what='the 5x5 cursor')
        self.assertEqual(got[:4], (5, 5, 2, 2))
        # The server keeps white as 0xfefefe; transparent pixels may carry
        # any colour bits.
        near = lambda p, q: p >> 24 == q >> 24 and (p >> 24 == 0 or all(
            abs((p >> s & 255) - (q >> s & 255)) <= 2 for s in (0, 8, 16)))
        self.assertTrue(all(near(p, q) for a, b in zip(got[4], want) for p, q in zip(a, b)),
                        [['%08x' % p for p in row] for row in got[4]])


def pixels_in_viewer_format(session, rgb):
    """The bytes of one pixel of the colour in the format the viewer set."""
    f = session.server.records('SetPixelFormat')[-1]
    value = 0
    for c, name in zip(rgb, ('red', 'green', 'blue')):
        value |= c * int(f[name + '_max']) // 255 << int(f[name + '_shift'])
    return value.to_bytes(int(f['bpp']) // 8, 'big' if f['big_endian'] == '1' else 'little')


def shown_whole(session, size):
    """The desktop's last column and row are on the screen: no scroll bar or
    window edge hides them."""
    w, h = size
    session.wait_pixels((w - 1, 0, 1, h))
    session.wait_pixels((0, h - 1, w, 1))


class Sizing(unittest.TestCase):
    def test_window_size_request(self):
        # The stock theme's viewport frame: the window is the desktop and 2
        # pixels a side, or 85 % of the screen (None: the desktop fits).
        cases = {
            # screen: [(desktop, window)]
            (800, 600): [((1024, 768), (679, 509)),    # 800 * 0.85 gives 679
                         ((679, 100), None),           # as wide as the scaled width
                         ((680, 100), (679, 509))],
            (1024, 768): [((800, 600), None),
                          ((870, 500), None),
                          ((871, 500), (870, 652)),
                          ((640, 900), None)],         # only the width decides
            (1280, 1024): [((1087, 700), None),
                           ((1088, 700), (1087, 870))],
        }
        frame = 2 * harness.STOCK_FRAME
        for screen_size, rows in cases.items():
            bed = harness.Bed(self)
            screen = bed.xvfb(*screen_size)
            for desktop, window in rows:
                with self.subTest(screen=screen_size, desktop=desktop):
                    session = harness.connect(self, bed=bed, screen=screen, desktop=desktop)
                    try:
                        if window is None:
                            window = (desktop[0] + frame, desktop[1] + frame)
                            if desktop[1] + frame <= screen_size[1]:
                                shown_whole(session, desktop)
                        self.assertEqual(screen.geometry(session.window)[2:], window)
                    finally:
                        # A failed row must not leave its window for the next.
                        session.viewer.proc.terminate()
                        session.viewer.proc.wait()
                        screen.wait_no_window('rfb-test-server')
            bed.close()

    def test_a_thinner_frame_makes_a_smaller_window(self):
        bed = harness.Bed(self)
        session = harness.connect(self, bed=bed, desktop=(800, 600),
                                  env={'GTK2_RC_FILES': bed.gtkrc()})
        self.assertEqual(session.screen.geometry(session.window)[2:], (802, 602))
        shown_whole(session, (800, 600))


class FirstExpose(unittest.TestCase):
    def test_early_server_messages_are_handled_after_the_first_expose(self):
        # GTK paints its windows client-side: even an unmapped window gets its
        # expose at once, so the bed cannot hold the expose back.  What it can
        # show: messages already waiting when the window appears are handled,
        # and only after the set-up of the first expose.  The viewer answers a
        # desktop-size change with update requests of the new size.
        session = harness.start(self, exposed=False)
        server, viewer = session.server, session.viewer
        server.wait_record('Connected')
        server.command('led 5')
        server.command('resize 80 60')
        new_size = lambda r: r['w'] == '80' and r['h'] == '60'
        server.wait_record('FramebufferUpdateRequest', where=new_size)
        viewer.wait_output('Led State= 0x05', stream='stderr')
        kinds = [r['kind'] if r['kind'] == 'SetPixelFormat' else 'resized'
                 for r in server.records()
                 if r['kind'] == 'SetPixelFormat' or
                 (r['kind'] == 'FramebufferUpdateRequest' and new_size(r))]
        self.assertEqual(kinds[:3], ['SetPixelFormat', 'SetPixelFormat', 'resized'])


class ConnectingNotice(unittest.TestCase):
    def test_notice_stays_until_the_first_update(self):
        session = harness.start(self, '--hold-requests')
        screen, server, viewer = session.screen, session.server, session.viewer
        screen.wait_window('rfb-test-server')
        # Connected and exposed, but no update yet: the notice is still up.
        time.sleep(0.5)
        self.assertEqual(len(screen.find_windows('VNC Viewer')), 1)
        server.command('requests release')
        screen.wait_no_window('VNC Viewer')
        self.assertTrue(viewer.alive())

    def test_notice_closed_by_hand_is_not_closed_again(self):
        session = harness.start(self, '--hold-requests')
        screen = session.screen
        window = screen.wait_window('rfb-test-server')
        xlib = harness.XClient(screen.name)
        self.addCleanup(xlib.close)
        xlib.delete_window(screen.wait_window('VNC Viewer'))
        screen.wait_no_window('VNC Viewer')
        # The first update would have closed the notice.
        session.server.command('requests release')
        harness.find_pattern(screen, window, (64, 48))
        self.assertTrue(session.viewer.alive())
        session.viewer.assert_clean(self)


class DesktopSizeChange(unittest.TestCase):
    def test_grow_and_shrink_keep_pixels_right(self):
        for depth in (24, 16):
            with self.subTest(depth=depth):
                self.grow_and_shrink(depth)

    def grow_and_shrink(self, depth):
        session = harness.connect(self, desktop=(300, 200), depth=depth)
        session.wait_pixels((0, 0, 300, 200))
        frame = 2 * harness.STOCK_FRAME
        # The window follows the desktop, also back from a desktop wider
        # than 85 % of the screen, which needed scroll bars.
        for w, h in [(100, 80), (350, 280), (40, 30), (900, 300), (300, 200), (123, 177),
                     (1, 1)]:
            with self.subTest(size=(w, h)):
                session.server.command('resize %d %d' % (w, h))
                window = (870, 652) if w > 870 else (w + frame, h + frame)
                harness.wait_until(lambda: session.screen.geometry(session.window)[2:] == window,
                                   what='a window of %dx%d' % window)
                if w > 870:
                    continue
                session.wait_pixels((0, 0, w, h))
                # An update at the new far corner lands where it belongs.
                fx, fy = max(0, w - 6), max(0, h - 4)
                session.server.command('fill %d %d 6 4 00ff00' % (fx, fy))
                green = lambda x, y: ((0, 255, 0) if x >= fx and y >= fy
                                      else harness.pattern(x, y))
                session.wait_pixels((0, 0, w, h), green)
        self.assertTrue(session.viewer.alive())
        session.viewer.assert_clean(self)
        session.bed.close()


if __name__ == '__main__':
    unittest.main()
