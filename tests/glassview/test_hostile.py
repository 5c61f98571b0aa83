"""Servers that misbehave.  Each case must end in a clean message or leave
the viewer running; in the sanitizer build any stray write is a failure."""

import time
import unittest

import harness


def ends_cleanly_or_runs(test, viewer, screen, settle=2.0):
    """Answers error dialogs for a while; the viewer must then be running or
    have exited with 0 or 1, without a sanitizer report or a signal."""
    deadline = time.monotonic() + settle
    while time.monotonic() < deadline and viewer.alive():
        for window in screen.find_windows('Error'):
            screen.xdotool('windowfocus', window, 'key', 'Return', check=False)
        time.sleep(0.2)
    if not viewer.alive():
        test.assertIn(viewer.proc.returncode, (0, 1), viewer.stderr()[-3000:])
    viewer.assert_clean(test)


def raw_update(x, y, w, h, fill=b'\x55'):
    """One raw rectangle of 32-bit pixels, as the test server's raw command."""
    header = bytes([0, 0, 0, 1]) + b''.join(v.to_bytes(2, 'big') for v in (x, y, w, h))
    return (header + bytes(4) + fill * (w * h * 4)).hex()


class Hostile(unittest.TestCase):
    def test_huge_desktop(self):
        session = harness.start(self, '--claim-size', '65535x65535', screen_size=(800, 600),
                                exposed=False)
        screen, server, viewer = session.screen, session.server, session.viewer
        server.wait_record('Connected')
        ends_cleanly_or_runs(self, viewer, screen)
        if not viewer.alive():
            self.assertIn('65535', viewer.stdout() + viewer.stderr())
        else:
            # A rectangle far out, at the edge of what the desktop claims.
            server.command('raw ' + raw_update(65500, 65500, 35, 35))
            ends_cleanly_or_runs(self, viewer, screen)
            server.command('raw ' + raw_update(0, 0, 64, 48))
            ends_cleanly_or_runs(self, viewer, screen)

    def test_desktop_name_not_utf8(self):
        session = harness.start(self, '--name-hex', 'e974e9ff80c0')
        ends_cleanly_or_runs(self, session.viewer, session.screen)
        self.assertTrue(session.viewer.alive())

    def test_ten_megabytes_of_cut_text(self):
        session = harness.connect(self)
        # The server blocks in sending while an error dialog holds the viewer.
        line = 'cuttext-repeat %d 41' % (10 << 20)
        mark = session.server.send(line)
        ends_cleanly_or_runs(self, session.viewer, session.screen, settle=4)
        if session.viewer.alive():
            session.server.wait_answer(line, mark)
        if session.viewer.alive():
            session.choose('Clipboard: local <- remote')
            ends_cleanly_or_runs(self, session.viewer, session.screen)

    def test_resize_storm(self):
        session = harness.connect(self, desktop=(200, 150))
        session.server.command('resize-storm 300')
        for i in range(30):
            session.server.command('resize %d %d' % (20 + i * 37 % 300, 10 + i * 53 % 200))
        session.server.command('resize 200 150')
        session.server.command('resize-storm 50')
        ends_cleanly_or_runs(self, session.viewer, session.screen)
        if session.viewer.alive():
            session.wait_pixels((0, 0, 200, 150))

    def test_close_mid_update(self):
        session = harness.connect(self, desktop=(200, 150))
        session.server.command('close-mid-update')
        status, _ = session.viewer.finish(session.screen)
        self.assertEqual(status, 0)
        session.viewer.assert_clean(self)


if __name__ == '__main__':
    unittest.main()
