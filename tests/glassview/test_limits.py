"""What glassview does where nothing can be done: desktops too large for
one X image, and "Clipboard: local <- remote" before the server has sent
any cut text."""

import unittest

import harness


def address_space_kib(pid):
    with open('/proc/%d/status' % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith('VmSize:'))


class DesktopSize(unittest.TestCase):

    def test_desktops_that_cannot_be_shown_end_with_a_message(self):
        # Each side 1 to 16384, at most 8192 x 8192 pixels in all.
        for size in ('65535x65535', '16385x16', '8193x8192'):
            with self.subTest(size=size):
                session = harness.start(self, '--claim-size', size, exposed=False)
                screen, viewer = session.screen, session.viewer
                self.assertEqual(viewer.wait(), 1)
                self.assertIn('glassview: cannot show a desktop of %s pixels' % size,
                              viewer.stderr())
                self.assertEqual(screen.find_windows('rfb-test-server'), [])
                viewer.assert_clean(self)

    def test_the_largest_desktop_is_shown(self):
        session = harness.start(self, '--claim-size', '16384x16')
        session.screen.wait_window('rfb-test-server')
        self.assertTrue(session.viewer.alive())
        session.viewer.assert_clean(self)

    @unittest.skipIf(harness.SANITIZED, 'the sanitizers need an unlimited address space')
    def test_a_frame_buffer_the_process_cannot_get(self):
        # What a viewer needs for a small desktop, plus half of the 256 MiB
        # image of an 8192 x 8192 one.
        small = harness.connect(self, desktop=(64, 48))
        limit = (address_space_kib(small.viewer.proc.pid) << 10) + (128 << 20)
        bed = harness.Bed(self)
        screen = bed.xvfb(640, 480)
        server = bed.test_server((64, 48), '--claim-size', '8192x8192')
        viewer = bed.glassview(screen, '--as=%d' % limit, '--', harness.GLASSVIEW,
                               server.address, program='prlimit')
        status = viewer.wait()
        self.assertEqual(status, 1, viewer.stderr()[-2000:])
        # Where the memory runs out decides who says so: the viewer when GDK
        # returns no image, GDK itself when Xlib cannot take the reply.
        self.assertRegex(viewer.stderr(),
                         r'glassview: (gdk_image_new failed for a 8192x8192 frame '
                         r'buffer|Fatal IO error 12 \(Cannot allocate memory\) on X server)')
        viewer.assert_clean(self)

    def test_a_change_to_a_size_that_cannot_be_shown(self):
        # The session ends as if the server had gone away: status 0, which
        # is kept for everything after the set-up.
        session = harness.connect(self, desktop=(64, 48))
        session.server.command('resize 40 30')
        session.wait_pixels((0, 0, 40, 30))
        session.server.send('resize 16385 2')
        self.assertEqual(session.viewer.wait(), 0)
        self.assertIn('glassview: cannot show a desktop of 16385x2 pixels',
                      session.viewer.stderr())
        session.viewer.assert_clean(self)


class ClipboardBeforeCutText(unittest.TestCase):

    def test_local_clipboard_is_left_alone_until_the_server_sends_text(self):
        session = harness.connect(self, desktop=(64, 48))
        session.screen.set_clipboard(b'kept here')
        session.choose('Clipboard: local <- remote')
        session.viewer.wait_output(' No cut text from the server yet: the clipboard is left '
                                   'as it is\n')
        self.assertEqual(session.screen.clipboard_bytes(), b'kept here')
        self.assertTrue(session.viewer.alive())
        # Once text has come, the same item takes it.
        session.server.command('cuttext ' + b'from the server'.hex())
        session.choose('Clipboard: local <- remote')
        harness.wait_until(lambda: session.screen.clipboard_bytes() == b'from the server',
                           what='the server text in the clipboard')
        session.viewer.assert_clean(self)


if __name__ == '__main__':
    unittest.main()
