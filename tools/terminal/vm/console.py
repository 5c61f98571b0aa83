"""The guest console's output, collected from qemu's standard output in a
thread, and waits for a marker in it (machine.py)."""

import os
import threading
import time


class Console:
    """Collects the guest console's output in a thread."""

    def __init__(self, stream):
        self.stream = stream
        self.text = ''
        self.closed = False
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            chunk = os.read(self.stream.fileno(), 65536)
            with self.changed:
                if not chunk:
                    self.closed = True
                    self.changed.notify_all()
                    return
                self.text += chunk.decode('latin-1').replace('\r', '')
                self.changed.notify_all()

    def wait_for(self, marker, start, timeout):
        """Waits until marker appears at or after start; gives its index."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                at = self.text.find(marker, start)
                if at >= 0:
                    return at
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    return -1
                self.changed.wait(left)
