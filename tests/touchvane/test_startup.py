"""Start-up of the unchanged daemon: options, usage, privileges, the three run
modes and a serial device that is missing."""

import os
import signal
import termios
import time
import unittest

import harness
from harness import Sandbox, configuration_dump

USAGE = ('touchvane v0.4\n'
         'Usage: touchvane [options]\n'
         '\t-c                   : calibration mode\n'
         '\t-f                   : run in foreground (do not daemonize)\n'
         '\t-s <serial-device>   : default=/dev/serio_raw0\n'
         '\t-u <uinput-device>   : default=/dev/uinput\n')

MISSING = '/nonexistent/panel'


def missing_device_lines(path):
    return ('Serial device %s does not exist\n'
            'Please configure /etc/touchvane.conf and start the daemon again\n'
            'Waiting for serial_device=%s to appear\n' % (path, path))


class OptionsTest(unittest.TestCase):

    def test_usage_text_and_status(self):
        # The file is created before the options are looked at, so even a
        # refused command line leaves the defaults behind.
        for args in (['-h'], ['-x'], ['-s'], ['-u'], ['-f', '-s', MISSING, '-?'], ['-c', '-q']):
            with self.subTest(args=args), Sandbox() as box:
                status, out, _ = box.run(args)
                self.assertEqual((status, out), (1, USAGE))
                self.assertEqual(box.read_config(), harness.DEFAULT_CONFIG.encode())

    def test_overlong_path_is_refused_and_longest_taken(self):
        # A cut path would name another device; the daemon refuses it.
        for option in ('-s', '-u'):
            with self.subTest(option=option), Sandbox() as box:
                status, out, err = box.run(['-f', option, '/' + 'p' * 1023])
                self.assertEqual((status, out), (1, ''))
                self.assertIn('longer than 1023 characters', err)
        longest = '/nonexistent/' + 'p' * (1023 - len('/nonexistent/'))
        with Sandbox() as box:
            daemon = box.start(['-f', '-s', longest])
            out = daemon.wait_output('to appear\n')
            self.assertIn('\tserial_device=%s\n' % longest, out)
            self.assertIn(missing_device_lines(longest), out)

    def test_last_of_repeated_paths_wins(self):
        # Words that are not options are ignored.
        with Sandbox() as box:
            daemon = box.start(['-f', '-s', '/nonexistent/a', 'word', '-u', '/x/first',
                                '-s', MISSING, '-u', '/x/second', 'another'])
            out = daemon.wait_output('to appear\n')
            self.assertEqual(out, 'touchvane v0.4 \n'
                             + configuration_dump(serial_device=MISSING, uinput_device='/x/second')
                             + missing_device_lines(MISSING))
            self.assertEqual(box.read_config(), harness.DEFAULT_CONFIG.encode())


class PrivilegeTest(unittest.TestCase):

    def test_unprivileged_user(self):
        # (file present with mode, or None; message; status)
        cases = [
            (None, 'Failed to create default config file: /etc/touchvane.conf\n', 1),
            (0o644, 'this program must be run as root user\n', 255),
            (0o600, 'Could not open configuration file: /etc/touchvane.conf\n', 1),
        ]
        for mode, message, expected in cases:
            with self.subTest(mode=mode), Sandbox() as box:
                if mode is not None:
                    box.write_config(harness.DEFAULT_CONFIG, mode)
                status, out, err = box.run(['-f'], user=harness.NOBODY)
                self.assertEqual((status, out, err), (expected, '', message))
                expected_file = None if mode is None else harness.DEFAULT_CONFIG.encode()
                self.assertEqual(box.read_config(), expected_file)


class RunModeTest(unittest.TestCase):

    def test_foreground_dump_then_handshake(self):
        with Sandbox() as box:
            panel = box.panel()
            daemon = box.start(['-f', '-s', panel.path])
            out = daemon.wait_output('pannel initialized\n')
            self.assertEqual(out, 'touchvane v0.4 \n' + configuration_dump(serial_device=panel.path)
                             + 'pannel initialized\n')
            self.assertEqual(box.read_config(), harness.DEFAULT_CONFIG.encode())

    def test_calibration_mode_dumps_full_range_and_stays(self):
        config = harness.config_text(xmin=100, xmax=1900, ymin=200, ymax=1800)
        for args in (['-c'], ['-c', '-f'], ['-f', '-c']):
            with self.subTest(args=args), Sandbox() as box:
                box.write_config(config)
                panel = box.panel()
                daemon = box.start([*args, '-s', panel.path])
                out = daemon.wait_output('save your calibration values\n\n')
                self.assertEqual(
                    out, 'touchvane v0.4 \n' + configuration_dump(serial_device=panel.path)
                    + 'pannel initialized\n'
                    'Move the mouse around the screen to calibrate.\n'
                    'When done click Ctrl+C to exit.\n'
                    'Remember to edit /etc/touchvane.conf and save your calibration values\n\n')
                self.assertTrue(daemon.running())
                self.assertEqual(box.processes(), [daemon.pid])  # never forked
                self.assertEqual(box.read_config(), config.encode())

    def test_daemon_mode_detaches(self):
        with Sandbox() as box:
            panel = box.panel()
            daemon = box.start(['-s', panel.path])
            self.assertEqual(daemon.wait_exit(timeout=5), 0)
            child = daemon.background_pid()
            daemon.wait_output('forked into background\n')
            self.assertTrue(daemon.output().startswith('touchvane v0.4 forked into background\n'))
            self.assertEqual(harness.session_id(child), child)
            self.assertEqual(os.readlink('/proc/%d/cwd' % child), '/')
            self.assertEqual(harness.process_umask(child), 0)
            # It carries on as the daemon: the pointer exists, no dump.
            daemon.wait_created()
            self.assertNotIn('Configuration data', daemon.output())


class SerialLineTest(unittest.TestCase):

    def test_a_terminal_line_is_made_raw_at_its_speed(self):
        # A cooked line would echo the handshake back to the panel and hold
        # bytes back until a line end.
        master, slave = os.openpty()
        try:
            modes = termios.tcgetattr(slave)
            modes[3] |= termios.ECHO | termios.ICANON | termios.ISIG
            modes[0] |= termios.ICRNL | termios.IXON
            modes[4] = modes[5] = termios.B2400
            termios.tcsetattr(slave, termios.TCSANOW, modes)
            with Sandbox() as box:
                daemon = box.start(['-f', '-s', os.ttyname(slave)])
                daemon.wait_created()  # the port was opened and set before
                iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(slave)
                self.assertEqual((iflag & (termios.ICRNL | termios.IXON), oflag & termios.OPOST,
                                  lflag & (termios.ECHO | termios.ICANON | termios.ISIG)),
                                 (0, 0, 0))
                self.assertEqual((cflag & (termios.CSIZE | termios.PARENB | termios.CLOCAL),
                                  ispeed, ospeed, cc[termios.VMIN], cc[termios.VTIME]),
                                 (termios.CS8 | termios.CLOCAL, termios.B2400, termios.B2400,
                                  1, 0))
                self.assertEqual(os.read(master, 1), b'\xf5')  # the handshake's first byte
        finally:
            os.close(master)
            os.close(slave)


class MissingSerialDeviceTest(unittest.TestCase):
    """A port that is not there yet: the daemon waits for it, idle, as a
    service started before udev has made its port."""

    def waiting(self, box, port):
        daemon = box.start(['-f', '-s', port])
        out = daemon.wait_output('to appear\n')
        self.assertTrue(out.endswith(configuration_dump(serial_device=port)
                                     + missing_device_lines(port)))
        time.sleep(0.3)  # start-up's own CPU time is not the point
        before = harness.cpu_ticks(daemon.pid)
        time.sleep(2)
        self.assertLessEqual(harness.cpu_ticks(daemon.pid) - before, 1)
        self.assertEqual(daemon.recording().ops, [])  # no uinput opened
        return daemon

    def test_takes_the_port_when_it_appears(self):
        # A reload while waiting changes nothing; the port made later (here
        # in a directory that did not exist either) is taken at once.
        with Sandbox() as box:
            panel = box.panel()
            directory = os.path.join(box.path, 'by-path')
            port = os.path.join(directory, 'panel')
            daemon = self.waiting(box, port)
            daemon.signal(signal.SIGUSR1)
            time.sleep(0.5)
            self.assertTrue(daemon.running())
            os.mkdir(directory)
            os.symlink(panel.path, port)
            daemon.wait_created(timeout=5)
            panel.wait_rx(8)
            daemon.wait_output('pannel initialized\n')
            self.assertEqual(box.read_pid_file(), str(daemon.pid).encode())

    def test_termination_while_waiting_removes_the_pid_file(self):
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name), Sandbox() as box:
                daemon = self.waiting(box, MISSING)
                daemon.signal(number)
                status, _, err = daemon.finish()
                self.assertEqual((status, err), (1, ''))
                self.assertIsNone(box.read_pid_file())


if __name__ == '__main__':
    unittest.main()
