"""Command line: GTK's options, --user/-u, libvncclient's arguments, refusals."""

import socket
import unittest

import harness


class RefusedOptions(unittest.TestCase):
    def test_unknown_options_and_help_fail_to_parse(self):
        bed = harness.Bed(self)
        screen = bed.xvfb(640, 480)
        server = bed.test_server()
        cases = [
            # before the address, after it, the parser's message
            (['--help'], [], 'Unknown option --help'),
            (['-h'], [], 'Unknown option -h'),
            (['--bogus'], [], 'Unknown option --bogus'),
            (['--user=bob', '--verbose'], [], 'Unknown option --verbose'),
            ([], ['-u'], 'Missing argument for -u'),
            # The library's own options need "--" in front of them.
            (['-encodings', 'raw'], [], 'Unknown option -encodings'),
        ]
        for before, after, message in cases:
            with self.subTest(args=before + after):
                viewer = bed.glassview(screen, server.address, *after, pre_args=before)
                self.assertEqual(viewer.wait(), 1)
                self.assertEqual(viewer.stdout(), 'Parse failed %s\n' % message)
        # Parsing fails before anything is connected.
        self.assertEqual(server.records('ProtocolVersion'), [])


class AcceptedOptions(unittest.TestCase):
    def test_user_option_and_gtk_options_are_taken_off_before_connecting(self):
        bed = harness.Bed(self)
        screen = bed.xvfb(640, 480)
        for args in (['--user', 'bob'], ['-u', 'bob'], ['--user='], ['--name', 'gv', '-u', 'x']):
            with self.subTest(args=args):
                session = harness.connect(self, bed=bed, screen=screen, pre_args=args)
                self.assertTrue(session.viewer.alive())
                self.assertNotIn('Parse failed', session.viewer.stdout())
                session.viewer.proc.terminate()
                session.viewer.proc.wait()
                screen.wait_no_window('rfb-test-server')

    def test_remaining_arguments_reach_the_library(self):
        session = harness.connect(self, pre_args=('--', '-encodings', 'raw'))
        encodings = [int(e) for e in session.server.records('SetEncodings')[0]['args'].split()]
        self.assertEqual([e for e in encodings if e >= 0], [0], encodings)


class ConnectionFailure(unittest.TestCase):
    def test_no_server_exits_with_1(self):
        bed = harness.Bed(self)
        screen = bed.xvfb(640, 480)
        probe = socket.socket()
        probe.bind(('127.0.0.1', 0))
        port = probe.getsockname()[1]
        probe.close()
        viewer = bed.glassview(screen, harness.address_of(port))
        status, _ = viewer.finish(screen)
        self.assertEqual(status, 1)

    def test_refused_handshake_exits_with_1(self):
        session = harness.start(self, '--reject', 'no viewers today', exposed=False)
        status, _ = session.viewer.finish(session.screen)
        self.assertEqual(status, 1)
        session.viewer.assert_clean(self)


if __name__ == '__main__':
    unittest.main()
