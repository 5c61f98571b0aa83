"""glassview's error dialog, time-stamped log, text-chat and LED notices.

The error dialog's charset handling needs an error text that the library
reports in the locale's character set: the resolver's message for a host
that does not exist, in Brazilian Portuguese ("Nome ou servi\xe7o
desconhecido"), which glibc translates into the charset of the locale.
"""

import re
import time
import unittest

import harness

MISSING_HOST = 'glassview-test.invalid:1'
WARNING = 'Message Output is not in UTF-8nor in locale charset.'
LOG_LINE = re.compile(r'(\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d) (.*)\n')


def dialog_pixels(screen, window):
    """The pixels of a window once two screenshots in a row agree."""
    x, y, w, h = screen.geometry(window)
    previous = None
    deadline = time.monotonic() + harness.TIMEOUT
    while time.monotonic() < deadline:
        shot = screen.screenshot()
        pixels = (w, h, tuple(shot.raw(x + i, y + j) for j in range(h) for i in range(w)))
        if pixels == previous:
            return pixels
        previous = pixels
        time.sleep(0.3)
    raise AssertionError('the screen did not settle')


def log_lines(text):
    """The log split into its lines, each with its line feed."""
    return re.findall(r'[^\n]*\n', text)


class ErrorDialog(unittest.TestCase):

    def show_resolver_error(self, **env):
        """Starts the viewer on a host that does not exist; returns the
        viewer, its screen and the pixels of its "Error" dialog."""
        bed = harness.Bed(self)
        screen = bed.xvfb(640, 480)
        env = dict(env, LANGUAGE='pt_BR', RES_OPTIONS='timeout:1 attempts:1')
        viewer = bed.glassview(screen, MISSING_HOST, env=env)
        window = screen.wait_window('Error')
        self.assertEqual(screen.find_windows('VNC Viewer'), [])
        pixels = dialog_pixels(screen, window)
        # The library's call returns only once the dialog has been closed.
        self.assertTrue(viewer.alive())
        screen.focus(window)
        screen.xdotool('key', 'Return')
        self.assertEqual(viewer.wait(), 1)
        viewer.assert_clean(self)
        return viewer, pixels

    def test_text_in_utf8_the_locale_charset_or_neither(self):
        reference, utf8 = self.show_resolver_error(LC_ALL='C.UTF-8')
        self.assertNotIn(WARNING, reference.stderr())
        # The same message in ISO 8859-1 is converted and looks the same.
        converted, latin1 = self.show_resolver_error(LC_ALL='en_US.ISO-8859-1')
        self.assertNotIn(WARNING, converted.stderr())
        self.assertTrue(latin1 == utf8, 'the ISO 8859-1 text is shown differently')
        # GLib told the locale is UTF-8: the bytes are shown unconverted,
        # after the warning.
        unconverted, raw = self.show_resolver_error(LC_ALL='en_US.ISO-8859-1', CHARSET='UTF-8')
        self.assertIn(WARNING, unconverted.stderr())
        self.assertTrue(raw != utf8, 'the unconverted text looks converted')


class Log(unittest.TestCase):

    def test_every_library_message_is_one_stamped_line(self):
        reason = ''.join(chr(ord('a') + i % 26) for i in range(300))
        before = time.time()
        session = harness.start(self, '--password', 'x', '--fail-reason', reason, exposed=False)
        screen, viewer = session.screen, session.viewer
        screen.answer_dialog('Password', 'type', 'y')
        screen.xdotool('key', 'Return')
        self.assertEqual(viewer.wait(), 1)
        after = time.time()
        lines = log_lines(viewer.stdout())
        self.assertIn(' Selected Security Scheme 2\n', viewer.stdout())
        for line in lines:
            match = LOG_LINE.fullmatch(line)
            self.assertIsNotNone(match, line)
            day, month, year, hour, minute, second = (int(v) for v in match.groups()[:6])
            stamp = time.mktime((year, month, day, hour, minute, second, 0, 0, -1))
            self.assertTrue(before - 1 <= stamp <= after + 1, line)
        # A log line is never cut.
        self.assertEqual([l for l in lines if l.endswith(' VNC connection failed: %s\n' % reason)],
                         [lines[-1]])


class Notices(unittest.TestCase):

    def test_text_chat_and_led_state_on_standard_error(self):
        session = harness.start(self)
        screen, server, viewer = session.screen, session.server, session.viewer
        screen.wait_window('rfb-test-server')
        cases = (
            ('chat open', 'TextChat: We should open a textchat window!\n'),
            ('chat message hello, "world"', 'TextChat: Received "hello, "world""\n'),
            ('chat close', 'TextChat: We should close our window!\n'),
            ('led 5', 'Led State= 0x05\n'),
            ('chat finished', 'TextChat: We should close our window!\n'),
            ('led 255', 'Led State= 0xFF\n'),
            ('chat message second line', 'TextChat: Received "second line"\n'),
        )
        expected = ''
        start = server.mark()
        for command, notice in cases:
            server.command(command)
            expected += notice
            harness.wait_until(lambda: viewer.stderr().endswith(expected),
                               what='%r after %r' % (notice, command))
        # Each command draws an update request, sent once the viewer is done
        # with the command before; so with all of them in, so is any chat
        # the viewer sent back.  It answers the open, and only that.
        server.wait_record('TextChat', since=start)
        server.wait_record('FramebufferUpdateRequest', count=len(cases), since=start)
        self.assertEqual([r['args'] for r in server.records('TextChat', since=start)], ['open'])
        # Nothing of it reaches the time-stamped log.
        self.assertNotIn('TextChat: ', viewer.stdout())
        self.assertNotIn('Led State', viewer.stdout())
        self.assertTrue(viewer.alive())
        viewer.assert_clean(self)


if __name__ == '__main__':
    unittest.main()
