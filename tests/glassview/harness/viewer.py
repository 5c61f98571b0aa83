"""The viewer process: its exit, its output, its error dialogs."""

import subprocess
import time

from .waiting import TIMEOUT, wait_until


class Viewer:
    def __init__(self, proc, out_path, err_path):
        self.proc = proc
        self.out_path = out_path
        self.err_path = err_path

    def finish(self, screen, timeout=None):
        """Waits for the exit, answering every "Error" dialog on the way with
        OK; returns (exit status, number of dialogs answered)."""
        answered = 0
        deadline = time.monotonic() + (timeout or TIMEOUT)
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.wait(0.1)
            for window in screen.find_windows('Error'):
                screen.xdotool('windowfocus', window, 'key', 'Return', check=False)
                answered += 1
                time.sleep(0.2)
            time.sleep(0.1)
        return self.proc.returncode, answered

    def stdout(self):
        with open(self.out_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def stderr(self):
        with open(self.err_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=None):
        try:
            return self.proc.wait(timeout or TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError('glassview still running; stdout:\n%s\nstderr:\n%s'
                                 % (self.stdout(), self.stderr()[-3000:]))

    def wait_output(self, text, stream='stdout', timeout=None):
        read = self.stdout if stream == 'stdout' else self.stderr
        return wait_until(lambda: text in read(), timeout, what='%r on %s' % (text, stream))

    def assert_clean(self, test):
        """No sanitizer report or GLib critical on standard error."""
        err = self.stderr()
        for marker in ('ERROR: AddressSanitizer', 'runtime error:', 'ERROR: LeakSanitizer',
                       '-CRITICAL **', 'Segmentation fault'):
            test.assertNotIn(marker, err, err[-4000:])
