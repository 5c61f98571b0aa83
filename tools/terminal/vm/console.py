"""The guest console's output, collected from qemu's standard output in a
thread, and waits for a marker in it (machine.py); and the guest's end of
the console protocol, shared by the initramfs and the Debian root."""

import os
import threading
import time

# The guest's command loop behind Machine.run: one command line at a time
# after its token, run in a subshell, its status after "@@TOKEN ".
COMMAND_LOOP = r'''while IFS=' ' read -r tt_token tt_line; do
  (eval "$tt_line") </dev/null 2>&1
  echo "@@$tt_token $?"
done
'''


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
