"""A network between the viewer and a server: a relay on a unix socket that
passes the server's bytes on at a chosen rate and in chosen segments, can
pause them in the middle of a message or stop passing them for good, and
notes when the viewer's bytes go by.

    relay = harness.Relay(bed, remote.vnc_address)
    viewer = bed.glassview(local, relay.address, ...)
    relay.limit(125000, 1460)          # bytes a second, bytes a segment
    relay.pause_at(relay.received() + 300000, 30)   # seconds
    relay.cut_at(relay.received() + 300000)   # nothing more, socket left open
    relay.pointer_events()             # [(time, mask, x, y)] the viewer sent
    relay.messages()                   # [(time, type, bytes)] the viewer sent

The viewer's bytes are relayed at once and time-stamped (time.monotonic())
as they arrive.  One connection at a time, the latest."""

import os
import socket
import threading
import time


class Relay:
    def __init__(self, bed, server_address):
        self.server_address = server_address
        self.address = bed.path('relay%d.sock' % len(bed.procs))
        self.lock = threading.Lock()
        self.rate = None             # bytes a second, None: as fast as they come
        self.segment = 65536
        self.pause = None            # (server byte count, seconds)
        self.cut = None              # server byte count after which nothing passes
        self.passed = 0              # server bytes passed on to the viewer
        self.paused_at = None        # monotonic time the pause began
        self.cut_at_time = None      # monotonic time the cut began
        self.from_viewer = []        # (monotonic time, bytes) of the viewer's data
        self.closed = False
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.address)
        self.listener.listen(4)
        self.sockets = [self.listener]
        threading.Thread(target=self._accept, daemon=True).start()
        bed.test.addCleanup(self.close)

    # ---- settings -------------------------------------------------------

    def limit(self, rate, segment):
        with self.lock:
            self.rate, self.segment = rate, segment

    def pause_at(self, count, seconds):
        """Holds the server's bytes for seconds once count of them passed."""
        with self.lock:
            self.pause = (count, seconds)

    def cut_at(self, count):
        """Passes nothing more once count server bytes passed; the sockets
        stay open, as when the server's machine goes away."""
        with self.lock:
            self.cut = count

    # ---- what went by ---------------------------------------------------

    def received(self):
        with self.lock:
            return self.passed

    def messages(self, handshake=14):
        """(time, type, bytes) of every message the viewer sent, time being
        when its last byte came by; handshake is the length of what the
        viewer sends before its first message (14 for RFB 3.8 with no
        authentication)."""
        with self.lock:
            chunks = list(self.from_viewer)
        data = bytearray()
        ends = []                  # (end offset, time) per chunk
        for when, chunk in chunks:
            data += chunk
            ends.append((len(data), when))
        lengths = {0: lambda m: 20, 3: lambda m: 10, 4: lambda m: 8, 5: lambda m: 6,
                   2: lambda m: 4 + 4 * int.from_bytes(m[2:4], 'big'),
                   6: lambda m: 8 + int.from_bytes(m[4:8], 'big'),
                   150: lambda m: 10,                   # EnableContinuousUpdates
                   248: lambda m: 9 + m[8]}             # Fence
        messages, at = [], handshake
        while at < len(data) and data[at] in lengths:
            if len(data) - at < {2: 4, 6: 8, 248: 9}.get(data[at], 1):
                break
            end = at + lengths[data[at]](data[at:at + 9])
            if end > len(data):
                break
            when = next(t for e, t in ends if e >= end)
            messages.append((when, data[at], bytes(data[at:end])))
            at = end
        return messages

    def pointer_events(self, handshake=14):
        """(time, button mask, x, y) of every PointerEvent the viewer sent."""
        return [(when, m[1], int.from_bytes(m[2:4], 'big'), int.from_bytes(m[4:6], 'big'))
                for when, kind, m in self.messages(handshake) if kind == 5]

    def close(self):
        self.closed = True
        for s in self.sockets:
            try:
                s.close()
            except OSError:
                pass
        try:
            os.unlink(self.address)
        except OSError:
            pass

    # ---- the relay itself -----------------------------------------------

    def _accept(self):
        while not self.closed:
            try:
                viewer, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.server_address)
            self.sockets += [viewer, server]
            threading.Thread(target=self._viewer_to_server, args=(viewer, server),
                             daemon=True).start()
            threading.Thread(target=self._server_to_viewer, args=(server, viewer),
                             daemon=True).start()

    def _viewer_to_server(self, viewer, server):
        try:
            while True:
                data = viewer.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.from_viewer.append((time.monotonic(), data))
                server.sendall(data)
        except OSError:
            pass
        try:
            server.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def _hold(self):
        """Holds the server's bytes where a pause or the cut says so."""
        with self.lock:
            pause, cut, passed = self.pause, self.cut, self.passed
            if pause is not None and passed >= pause[0]:
                self.pause = None
                self.paused_at = time.monotonic()
        if cut is not None and passed >= cut:
            with self.lock:
                self.cut_at_time = self.cut_at_time or time.monotonic()
            while not self.closed:
                time.sleep(0.2)
            return
        if pause is not None and passed >= pause[0]:
            time.sleep(pause[1])

    def _next_segment(self, size):
        """How many bytes may go now, and how long to wait after them."""
        with self.lock:
            rate, segment, pause, cut, passed = (self.rate, self.segment, self.pause,
                                                 self.cut, self.passed)
        n = min(size, segment)
        if cut is not None:
            n = min(n, cut - passed)
        if pause is not None:
            n = min(n, pause[0] - passed)
        return n, (n / rate if rate else 0)

    def _server_to_viewer(self, server, viewer):
        pending = b''
        try:
            while not self.closed:
                if not pending:
                    pending = server.recv(65536)
                    if not pending:
                        break
                n, delay = self._next_segment(len(pending))
                if n <= 0:
                    self._hold()
                    continue
                viewer.sendall(pending[:n])
                pending = pending[n:]
                with self.lock:
                    self.passed += n
                if delay:
                    time.sleep(delay)
        except OSError:
            pass
        try:
            viewer.shutdown(socket.SHUT_WR)
        except OSError:
            pass
