"""glassview's password and user-name prompts, answered with xdotool.

Servers: the scripted test server (VNC authentication) and TigerVNC's Xvnc
with a password file, with VeNCrypt Plain for a local user that the test
creates (PAM checks it), and with an X509 VeNCrypt type, for which the
library asks for a credential of another kind.
"""

import os
import pwd
import subprocess
import time
import unittest

import harness

PASSWORD = 'Pa55 w0rd'


def no_blink_env(bed):
    """A GTK rc file without the blinking text cursor, so that two
    screenshots of the same dialog are the same."""
    rc = bed.path('no-blink.gtkrc')
    with open(rc, 'w') as f:
        f.write('gtk-cursor-blink = 0\n')
    return {'GTK2_RC_FILES': rc}


def settled_region(screen, rect):
    """The pixels of rect once two screenshots in a row agree."""
    x, y, w, h = rect
    previous = None
    deadline = time.monotonic() + harness.TIMEOUT
    while time.monotonic() < deadline:
        shot = screen.screenshot()
        region = tuple(shot.raw(x + i, y + j) for j in range(h) for i in range(w))
        if region == previous:
            return region
        previous = region
        time.sleep(0.3)
    raise AssertionError('the screen did not settle')


def assert_secret_hidden(test, viewer, secret):
    """The secret is not in the viewer's arguments, environment or output."""
    pid = viewer.proc.pid
    for name in ('cmdline', 'environ'):
        with open('/proc/%d/%s' % (pid, name), 'rb') as f:
            test.assertNotIn(secret.encode(), f.read(), name)
    test.assertNotIn(secret, viewer.stdout())
    test.assertNotIn(secret, viewer.stderr())


def still_shown(screen, title, seconds=1.5):
    """True when the window called title stays mapped for a while."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not screen.find_windows(title):
            return False
        time.sleep(0.1)
    return True


class VncPassword(unittest.TestCase):

    def start(self, *server_args):
        bed = harness.Bed(self)
        session = harness.start(self, '--password', PASSWORD, *server_args, bed=bed,
                                env=no_blink_env(bed), exposed=False)
        return bed, session.screen, session.server, session.viewer

    def test_right_password_is_masked_and_connects(self):
        bed, screen, server, viewer = self.start()
        dialog = screen.answer_dialog('Password')
        self.assertEqual(screen.find_windows('VNC Viewer'), [])
        rect = screen.geometry(dialog)
        empty = settled_region(screen, rect)
        screen.xdotool('type', 'iiii')
        narrow = settled_region(screen, rect)
        screen.xdotool('key', 'BackSpace', 'BackSpace', 'BackSpace', 'BackSpace')
        screen.xdotool('type', 'WWWW')
        wide = settled_region(screen, rect)
        # Masked, four narrow and four wide letters look the same; and the
        # entry shows something for them.
        self.assertTrue(narrow == wide, 'typed letters are shown')
        self.assertTrue(narrow != empty, 'the entry shows nothing for them')

        screen.xdotool('key', *['BackSpace'] * 4)
        screen.xdotool('type', PASSWORD)
        assert_secret_hidden(self, viewer, PASSWORD)
        screen.xdotool('key', 'Return')
        screen.wait_window('rfb-test-server')
        server.wait_record('Auth')
        self.assertEqual([r['args'] for r in server.records('Auth')], ['ok'])
        server.wait_record('SetPixelFormat', count=2)
        self.assertTrue(viewer.alive())
        assert_secret_hidden(self, viewer, PASSWORD)
        viewer.assert_clean(self)

    def test_no_password_for_the_library(self):
        # Escape and Cancel (Tab leads from the entry to Cancel, the first
        # button) give none; Return on an empty entry answers with an empty
        # one, which the library refuses the same way.
        for typed, keys in (('abc', ['Escape']), ('abc', ['Tab', 'space']), ('', ['Return'])):
            with self.subTest(typed=typed, keys=keys):
                bed, screen, server, viewer = self.start()
                screen.answer_dialog('Password')
                if typed:
                    screen.xdotool('type', typed)
                screen.xdotool('key', *keys)
                self.assertEqual(viewer.wait(), 1)
                self.assertIn(' Reading password failed\n', viewer.stdout())
                self.assertEqual(screen.find_windows('Password'), [])
                viewer.assert_clean(self)

    def test_wrong_password_ends_with_the_servers_reason(self):
        # The library logs the reason; it reports no error for it.
        reason = 'Wrong password, try again'
        bed, screen, server, viewer = self.start('--fail-reason', reason)
        screen.answer_dialog('Password', 'type', 'wrong')
        screen.xdotool('key', 'Return')
        self.assertEqual(viewer.wait(), 1)
        self.assertEqual([r['args'] for r in server.records('Auth')], ['failed'])
        self.assertIn(' VNC connection failed: %s\n' % reason, viewer.stdout())
        viewer.assert_clean(self)

    def test_xvnc_password_file(self):
        bed = harness.Bed(self)
        passwd_file = bed.path('passwd')
        with open(passwd_file, 'wb') as f:
            f.write(subprocess.run(['vncpasswd', '-f'], input=PASSWORD.encode() + b'\n',
                                   capture_output=True, check=True).stdout)
        server = bed.xvnc(320, 240, args=('-SecurityTypes', 'VncAuth', '-PasswordFile',
                                          passwd_file, '-desktop', 'xvnc-auth'))
        for typed, status in (('nope', 1), (PASSWORD, None)):
            with self.subTest(typed=typed):
                screen = bed.xvfb(640, 480)
                viewer = bed.glassview(screen, server.vnc_address)
                screen.answer_dialog('Password', 'type', typed)
                screen.xdotool('key', 'Return')
                if status is not None:
                    self.assertEqual(viewer.wait(), status)
                    self.assertIn(' VNC connection failed: ', viewer.stdout())
                    continue
                window = screen.wait_window('xvnc-auth')
                frame = 2 * harness.STOCK_FRAME
                self.assertEqual(screen.geometry(window)[2:], (320 + frame, 240 + frame))
                self.assertTrue(viewer.alive())
                assert_secret_hidden(self, viewer, PASSWORD)
                viewer.assert_clean(self)


class UserAndPassword(unittest.TestCase):
    """Xvnc with VeNCrypt Plain checks the credential with PAM against a
    local user made for this test."""

    @classmethod
    def setUpClass(cls):
        cls.user = 'gvtest%d' % os.getpid()
        # A run that was killed before its clean-up leaves its account
        # behind, and process IDs come round again.
        subprocess.run(['userdel', cls.user], capture_output=True)
        subprocess.run(['useradd', '--no-create-home', '--shell', '/usr/sbin/nologin',
                        cls.user], check=True, capture_output=True)
        # Other trees' tests may hold the password files' lock for a moment.
        for _ in range(50):
            done = subprocess.run(['chpasswd'], input=('%s:%s\n' % (cls.user, PASSWORD)).encode(),
                                  capture_output=True)
            if done.returncode == 0:
                break
            time.sleep(0.2)
        else:
            raise AssertionError('chpasswd: %s' % done.stderr.decode())

    @classmethod
    def tearDownClass(cls):
        for _ in range(50):
            if subprocess.run(['userdel', cls.user], capture_output=True).returncode == 0:
                break
            try:
                pwd.getpwnam(cls.user)
            except KeyError:
                break
            time.sleep(0.2)

    def start(self, *pre_args):
        bed = harness.Bed(self)
        server = bed.xvnc(320, 240, args=('-SecurityTypes', 'Plain', '-PlainUsers', self.user,
                                          '-PAMService', 'tigervnc', '-desktop', 'xvnc-plain'))
        screen = bed.xvfb(640, 480)
        viewer = bed.glassview(screen, server.vnc_address, pre_args=pre_args)
        return screen, viewer

    def test_preset_user_name_and_password_focus(self):
        screen, viewer = self.start('--user', self.user)
        screen.answer_dialog('Username and password')
        self.assertEqual(screen.find_windows('VNC Viewer'), [])
        # Typing goes straight to the password entry; the name is there.
        screen.xdotool('type', PASSWORD)
        screen.xdotool('key', 'Return')
        screen.wait_window('xvnc-plain')
        self.assertTrue(viewer.alive())
        assert_secret_hidden(self, viewer, PASSWORD)
        viewer.assert_clean(self)

    def test_without_user_name_and_return_in_its_entry(self):
        for pre_args in ((), ('-u', '')):
            with self.subTest(pre_args=pre_args):
                screen, viewer = self.start(*pre_args)
                screen.answer_dialog('Username and password', 'type', self.user)
                # Return in the user-name entry does not answer.
                screen.xdotool('key', 'Return')
                self.assertTrue(still_shown(screen, 'Username and password'))
                self.assertTrue(viewer.alive())
                screen.xdotool('key', 'Tab')
                screen.xdotool('type', PASSWORD)
                screen.xdotool('key', 'Return')
                # The server takes the name as typed: the entry started empty.
                screen.wait_window('xvnc-plain')
                self.assertTrue(viewer.alive())
                assert_secret_hidden(self, viewer, PASSWORD)
                viewer.assert_clean(self)

    def test_ok_comes_before_cancel(self):
        # The opposite order of the "Password" dialog: Tab leads from the
        # password entry to OK first, then to Cancel.
        for tabs, status in ((1, None), (2, 1)):
            with self.subTest(tabs=tabs):
                screen, viewer = self.start('-u', self.user)
                screen.answer_dialog('Username and password', 'type', PASSWORD)
                screen.xdotool('key', *['Tab'] * tabs, 'space')
                if status is None:
                    screen.wait_window('xvnc-plain')
                    self.assertTrue(viewer.alive())
                else:
                    self.assertEqual(viewer.wait(), status)
                    self.assertIn(' Reading credential failed\n', viewer.stdout())
                viewer.assert_clean(self)

    def test_refused_and_withheld_credentials(self):
        # A wrong or empty password reaches the server, which refuses it;
        # Escape gives the library no credential at all.
        for typed, key, log in (('wrong', 'Return', ' VNC connection failed: '),
                                ('', 'Return', ' VNC connection failed: '),
                                (PASSWORD, 'Escape', ' Reading credential failed\n')):
            with self.subTest(typed=typed, key=key):
                screen, viewer = self.start('-u', self.user)
                screen.answer_dialog('Username and password')
                if typed:
                    screen.xdotool('type', typed)
                screen.xdotool('key', key)
                self.assertEqual(viewer.wait(), 1)
                self.assertIn(log, viewer.stdout())
                viewer.assert_clean(self)


class OtherCredentialType(unittest.TestCase):

    def test_x509_credential_gets_no_dialog(self):
        bed = harness.Bed(self)
        key, cert = bed.path('key.pem'), bed.path('cert.pem')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout',
                        key, '-out', cert, '-days', '2', '-subj', '/CN=localhost'],
                       check=True, capture_output=True)
        server = bed.xvnc(320, 240, args=('-SecurityTypes', 'X509None', '-X509Cert', cert,
                                          '-X509Key', key))
        screen = bed.xvfb(640, 480)
        viewer = bed.glassview(screen, server.vnc_address)
        seen = set()
        deadline = time.monotonic() + harness.TIMEOUT
        while viewer.alive() and time.monotonic() < deadline:
            for title in ('Username and password', 'Password', 'Error'):
                if screen.find_windows(title):
                    seen.add(title)
            time.sleep(0.05)
        self.assertEqual(viewer.wait(), 1)
        self.assertEqual(seen, set())
        self.assertIn(' Reading credential failed\n', viewer.stdout())
        viewer.assert_clean(self)


if __name__ == '__main__':
    unittest.main()
