"""The connection loop: what happens around the first expose and messages
the library has read ahead (servers that stall in the middle of a message:
test_networks)."""

import os
import signal
import time
import unittest

import harness

GET_IMAGE = 73   # X request opcode


def dark_pixels(screen, window):
    """Pixels of a window much darker than GTK's grey: text and icons."""
    x0, y0, w, h = screen.geometry(window)
    image = screen.screenshot()
    return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
               if sum(image.rgb8(x, y)) < 200)


class FirstExpose(unittest.TestCase):
    def test_an_error_from_the_first_format_shows_a_readable_dialog(self):
        # The viewer, started from a shell, is held in the first expose (at
        # its image request) while the server resets the connection: sending
        # the new pixel format fails, and the library's error must be a
        # dialog that GTK can paint, with its text and its button.
        bed = harness.Bed(self)
        screen = bed.xvfb(640, 480, shm=False)
        proxy = harness.XProxy(bed, screen)
        proxy.hold_opcode = GET_IMAGE
        server = bed.test_server((64, 48))
        viewer = bed.glassview(screen, server.address, env=proxy.env(), tty=True)
        harness.wait_until(proxy.holding.is_set, what='the first expose')
        server.command('reset')
        server.wait_record('Disconnected')
        proxy.release_request()
        dialog = screen.wait_window('Error')
        harness.wait_until(lambda: dark_pixels(screen, dialog) > 50,
                           what='text and button painted in the "Error" dialog')
        screen.xdotool('windowfocus', dialog, 'key', 'Return')
        self.assertEqual(viewer.wait(), 0)
        viewer.assert_clean(self)

    def test_tiny_desktops_are_exposed_and_read(self):
        # GTK's stock theme draws 2-pixel viewport frames.
        for size in ((2, 2), (19, 19), (2, 300), (300, 2)):
            with self.subTest(size=size):
                bed = harness.Bed(self)
                screen = bed.xvfb(640, 480)
                server = bed.test_server(size)
                viewer = bed.glassview(screen, server.address,
                                       env={'GTK2_RC_FILES': '/dev/null'})
                server.wait_record('SetPixelFormat', count=2)
                server.command('led 5')
                viewer.wait_output('Led State= 0x05', stream='stderr')
                viewer.assert_clean(self)
                bed.close()


class ReadAhead(unittest.TestCase):
    def test_messages_that_arrive_together_are_all_handled(self):
        # Two updates in one write: the library reads both at once, and the
        # second leaves nothing in the socket to wake the viewer.
        session = harness.connect(self)
        led = lambda n: '00000001' + '%04x' % n + '000000000000fffe0000'
        session.server.command('raw ' + led(5) + led(6))
        session.viewer.wait_output('Led State= 0x06', stream='stderr')
        self.assertIn('Led State= 0x05\nLed State= 0x06\n', session.viewer.stderr())


def reset_seen_by_a_key(session):
    """Stopped, the viewer misses the reset; woken, it takes the key first,
    whose write fails."""
    session.screen.focus(session.window)
    os.kill(session.viewer.proc.pid, signal.SIGSTOP)
    try:
        session.server.command('reset')
        session.server.wait_record('Disconnected')
        session.screen.xdotool('key', 'a')
    finally:
        os.kill(session.viewer.proc.pid, signal.SIGCONT)


def reset_while_idle(session):
    session.server.command('reset')


class ErrorFromInput(unittest.TestCase):
    def test_server_is_not_read_while_the_dialog_is_up(self):
        # Started from a shell, the lost connection must wait for the
        # "Error" dialog to be answered.
        session = harness.connect(self, tty=True)
        reset_seen_by_a_key(session)
        dialog = session.screen.wait_window('Error')
        time.sleep(1)
        self.assertTrue(session.viewer.alive())
        session.screen.xdotool('windowfocus', dialog, 'key', 'Return')
        self.assertEqual(session.viewer.wait(), 0)
        session.viewer.assert_clean(self)


class ResetInTheKiosk(unittest.TestCase):
    def test_a_reset_ends_the_viewer_without_a_dialog(self):
        # Not started from a shell, nobody would answer a dialog: the
        # library's message is a log line and the viewer ends at once, with
        # the status of a lost connection.
        for name, reset in (('idle', reset_while_idle), ('key', reset_seen_by_a_key)):
            with self.subTest(reset=name):
                session = harness.connect(self)
                start = time.monotonic()
                reset(session)
                self.assertEqual(session.viewer.wait(), 0)
                self.assertLess(time.monotonic() - start, 5)
                self.assertEqual(session.screen.find_windows('Error'), [])
                self.assertRegex(session.viewer.stdout(),
                                 r'\n\S+ \S+ [^\n]*(reset|closed|write|read)[^\n]*\n')
                session.viewer.assert_clean(self)
                session.bed.close()


if __name__ == '__main__':
    unittest.main()
