"""What the daemon waits out when it runs as the service (systemd's
notification socket in its environment): a cause a later try may find
mended is said once, on standard error and as the status, and tried again
at a growing interval; once it has gone, the daemon goes on by itself.
Started by hand the same causes end it (test_startup, test_pid_file)."""

import os
import secrets
import signal
import socket
import time
import unittest

import harness
from harness import Sandbox, wait_until


class ServiceWaits(unittest.TestCase):

    def setUp(self):
        # systemd's socket: an abstract name, reached from the sandbox too.
        name = 'touchvane-test-' + secrets.token_hex(6)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind('\0' + name)
        self.socket.setblocking(False)
        self.env = {'NOTIFY_SOCKET': '@' + name}
        self.statuses = []

    def tearDown(self):
        self.socket.close()

    def status(self):
        """The last status the daemon sent."""
        while True:
            try:
                message = self.socket.recv(4096).decode()
            except BlockingIOError:
                break
            self.statuses += [m[7:] for m in message.split('\n') if m.startswith('STATUS=')]
        return self.statuses[-1] if self.statuses else ''

    def assert_said_once(self, daemon, cause, lasting=2.5):
        """The cause said on standard error and as the status, and no more
        than once while it lasts."""
        said = cause + '; trying again'
        daemon.wait_errors(said)
        wait_until(lambda: self.status() == said, harness.scaled(5), what='the status')
        time.sleep(lasting)  # tries 0.5, 1 and 2 s apart meanwhile
        self.assertEqual(daemon.errors().count(cause), 1, daemon.errors())
        self.assertEqual(self.status(), said)
        self.assertTrue(daemon.running())

    def test_causes_that_go_away(self):
        with self.subTest('another daemon holds the PID file'), Sandbox() as box:
            first_panel, first = box.start_with_panel(['-f'])
            panel = box.panel()
            daemon = box.start(['-f', '-s', panel.path], env=self.env)
            self.assert_said_once(daemon, 'Refusing to start as another instance is already '
                                  'running')
            self.assertEqual((panel.received(), box.read_pid_file()),
                             ([], str(first.process.pid).encode()))
            first.signal(signal.SIGTERM)
            self.assertEqual(first.wait_exit(), 1)
            daemon.wait_created(timeout=3)
            panel.wait_rx(8)
            daemon.wait_output('pannel initialized\n')
            self.assertEqual(box.read_pid_file(), str(daemon.process.pid).encode())

        with self.subTest('uinput not there at first'), Sandbox() as box:
            panel = box.panel()
            daemon = box.start(['-f', '-s', panel.path], env=self.env,
                               recorder_env={'FAIL': 'open:1=ENODEV,open:2=ENODEV'})
            self.assert_said_once(daemon, 'error: uinput: No such device', lasting=1)
            daemon.wait_output('pannel initialized\n', timeout=5)
            # The third open made the pointer (the stand-in numbers its
            # devices by the opens).
            opens = [op['result'] >= 0 for op in daemon.recording().ops if op['op'] == 'open']
            self.assertEqual(opens, [False, False, True])
            self.assertEqual(len(daemon.recording().ioctls(3)), 7)

        with self.subTest('a port that ends at once'), Sandbox() as box:
            daemon = box.start(['-f', '-s', '/dev/null'], env=self.env)
            self.assert_said_once(daemon, 'error reading from serial port: end of file')
            # The pointer, made once, stays; SIGTERM still ends the daemon
            # cleanly from the wait.
            self.assertEqual(len(daemon.recording().device_records()), 1)
            daemon.signal(signal.SIGTERM)
            self.assertEqual(daemon.wait_exit(), 1)
            self.assertIsNone(box.read_pid_file())


if __name__ == '__main__':
    unittest.main()
