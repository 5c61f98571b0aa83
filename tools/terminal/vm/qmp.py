"""A client of qemu's monitor protocol (QMP) on a unix socket: connected on
the first command, capabilities negotiated, one command at a time, events
skipped.  The machine (machine.py) keeps one per qemu run."""

import json
import socket
import time

from .bed import BedError


class Qmp:
    """QMP on the unix socket path (see the module's comment)."""

    def __init__(self, path):
        self.path = path
        self.socket = None
        self.buffer = b''

    def _message(self, timeout):
        deadline = time.monotonic() + timeout
        while b'\n' not in self.buffer:
            self.socket.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.socket.recv(65536)
            if not chunk:
                raise BedError('QMP closed')
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b'\n')
        return json.loads(line)

    def command(self, execute, timeout=30, **arguments):
        """One QMP command; gives its "return" value."""
        if self.socket is None:
            self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.socket.connect(self.path)
            self._message(timeout)  # the greeting
            self._send('qmp_capabilities', {}, timeout)
        return self._send(execute, arguments, timeout)

    def _send(self, execute, arguments, timeout):
        message = {'execute': execute}
        if arguments:
            message['arguments'] = arguments
        self.socket.sendall(json.dumps(message).encode() + b'\n')
        while True:
            reply = self._message(timeout)
            if 'return' in reply:
                return reply['return']
            if 'error' in reply:
                raise BedError('QMP %s: %s' % (execute, reply['error']))

    def close(self):
        if self.socket is not None:
            self.socket.close()
            self.socket = None
            self.buffer = b''
