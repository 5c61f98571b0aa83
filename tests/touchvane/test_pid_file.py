"""The single-instance PID file /var/run/touchvane.pid, as the unchanged
daemon handles it at start-up, against live and dead processes."""

import os
import socket
import stat
import subprocess
import sys
import unittest

import harness
from harness import Sandbox, wait_until

PID_PATH = '/var/run/touchvane.pid'
MISSING = '/nonexistent/panel'  # the daemon then stays, idle, holding its file
REFUSED = 'Refusing to start as another instance is already running\n'


class PidFileTest(unittest.TestCase):

    def setUp(self):
        self.helpers = []

    def tearDown(self):
        for process in self.helpers:
            process.kill()
            process.wait()

    def live(self, *argv, executable='/bin/sleep'):
        """A live process whose command line is exactly argv."""
        process = subprocess.Popen(list(argv), executable=executable,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(process)
        return process.pid

    def dead(self):
        process = subprocess.Popen(['true'])
        process.wait()
        return process.pid

    def test_existing_file(self):
        # (what, how to prepare the file: returns its contents, or None for no
        # file; does the daemon start)
        cases = [
            ('no file', lambda box: None, True),
            ('stale: the process is gone', lambda box: str(self.dead()), True),
            ('another program', lambda box: str(self.live('sleep', '60')), True),
            ('the name only in a later argument',
             lambda box: str(self.live('python3', '-c', 'import time; time.sleep(60)',
                                       'touchvane', executable=sys.executable)), True),
            ('an instance', lambda box: str(self.live('touchvane', '60')), False),
            ('an instance started from elsewhere',
             lambda box: str(self.live('/opt/old-build/bin/touchvane-0.3', '60')), False),
            ('an instance, recorded with a line feed',
             lambda box: '%d\n' % self.live('touchvane', '60'), True),
        ]
        for what, prepare, starts in cases:
            with self.subTest(what), Sandbox() as box:
                contents = prepare(box)
                if contents is not None:
                    with open(box.pid_path, 'w') as f:
                        f.write(contents)
                daemon = box.start(['-f', '-s', MISSING])
                if starts:
                    daemon.wait_output('start the daemon again\n')
                    # Exactly the decimal ID, nothing else.
                    self.assertEqual(box.read_pid_file(), str(daemon.pid).encode())
                    self.assertEqual(daemon.errors(), '')
                else:
                    status, out, err = daemon.finish()
                    self.assertEqual((status, out, err), (255, 'touchvane v0.4 \n', REFUSED))
                    self.assertEqual(box.read_pid_file(), contents.encode())

    def test_file_that_cannot_be_handled(self):
        def unopenable(box):  # exists for stat(), but open() fails even for root
            sock = socket.socket(socket.AF_UNIX)
            sock.bind(box.pid_path)
            sock.close()

        def unwritable(box):  # no file for stat(), and nowhere to create one
            os.symlink('/nonexistent/touchvane.pid', box.pid_path)

        cases = [
            (unopenable, 'Could not open pid file: %s\n' % PID_PATH),
            (unwritable, 'Could not write pid file: %s\n' % PID_PATH),
        ]
        for prepare, message in cases:
            with self.subTest(prepare.__name__), Sandbox() as box:
                prepare(box)
                status, out, err = box.run(['-f', '-s', MISSING])
                self.assertEqual((status, err), (255, message))
                self.assertNotIn('Configuration data', out)

    def test_daemon_mode_parent_ends_after_the_child_has_the_file(self):
        # Whoever reads the file once the parent has gone (systemd does) must
        # find the background ID, also where the file named a stranger.
        for recorded in (None, 'stranger'):
            with self.subTest(recorded=recorded), Sandbox() as box:
                if recorded:
                    with open(box.pid_path, 'w') as f:
                        f.write(str(self.live('sleep', '60')))
                parent = box.start(['-s', MISSING])
                self.assertEqual(parent.wait_exit(), 0)
                self.assertEqual(box.read_pid_file(), str(parent.background_pid()).encode())
                self.assertEqual(stat.S_IMODE(os.stat(box.pid_path).st_mode), 0o644)

    def test_daemon_mode_refused_parent_gives_the_childs_status(self):
        with Sandbox() as box:
            recorded = str(self.live('touchvane', '60'))
            with open(box.pid_path, 'w') as f:
                f.write(recorded)
            status, out, err = box.start(['-s', MISSING]).finish()
            self.assertEqual((status, out, err),
                             (255, 'touchvane v0.4 forked into background\n', REFUSED))
            self.assertEqual(box.read_pid_file(), recorded.encode())

    def test_of_instances_started_together_one_survives(self):
        # One sandbox can't host several runs at once (its /etc overlay has one
        # work directory), so each gets its own, all sharing one /run.  Each
        # run waits in a shell at a FIFO; closing it lets all of them go at
        # the same moment.  No uinput is needed (the serial device is missing),
        # and a 32-bit recorder can't be preloaded into the shell anyway.
        with Sandbox() as first:
            boxes = [first] + [Sandbox() for _ in range(11)]
            try:
                for box in boxes[1:]:
                    os.rmdir(box.run_dir)
                    os.symlink(first.run_dir, box.run_dir)
                gate = os.path.join(first.path, 'gate')
                os.mkfifo(gate)
                daemons = [box.start(['-c', 'read _ < "$0"; exec "$@"', gate, harness.TOUCHVANE,
                                      '-f', '-s', MISSING], program='/bin/sh', recorder=False)
                           for box in boxes]
                wait_until(lambda: all(_waits_at_fifo(d.pid) for d in daemons),
                           what='all runs at the gate')
                os.close(os.open(gate, os.O_WRONLY))
                survivor = wait_until(first.read_pid_file, what='a PID file')
                refused = [d for d in daemons if str(d.pid).encode() != survivor]
                self.assertEqual(len(refused), len(daemons) - 1, survivor)
                for daemon in refused:
                    status, _, err = daemon.finish()
                    self.assertEqual((status, err), (255, REFUSED))
                (winner,) = [d for d in daemons if d not in refused]
                winner.wait_output('to appear\n')
                self.assertTrue(winner.running())
                self.assertEqual(first.read_pid_file(), survivor)
            finally:
                for box in boxes[1:]:
                    box.close()


def _waits_at_fifo(pid):
    try:
        with open('/proc/%d/wchan' % pid) as f:
            return f.read() == 'wait_for_partner'
    except OSError:
        return False


if __name__ == '__main__':
    unittest.main()
