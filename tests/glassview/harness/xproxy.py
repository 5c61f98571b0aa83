"""A display relaying X connections to a real one, to see the viewer's
requests."""

import os
import socket
import threading


class XProxy:
    """A display (":N") whose X connections are relayed to screen, recording
    the viewer's PutImage rectangles; while hold_map is set its MapWindow
    requests become NoOperation (release_map maps those windows).  With
    hold_opcode set, the first request of that opcode waits (holding is set)
    until release_request().  The real display should run without MIT-SHM
    (screen created with bed.xvfb(..., shm=False)) so that images travel as
    core PutImage requests."""

    def __init__(self, bed, screen):
        self.screen = screen
        self.put_images = []          # (drawable, x, y, w, h) in order
        self.hold_map = False
        self.unmapped = []            # windows whose MapWindow was dropped
        self.hold_opcode = None
        self.holding = threading.Event()
        self._released = threading.Event()
        self.lock = threading.Lock()
        self.listener, self.number = self._claim_display()
        self.name = ':%d' % self.number
        bed.test.addCleanup(self._release)
        threading.Thread(target=self._accept, daemon=True).start()

    def env(self):
        return {'DISPLAY': self.name, 'XAUTHORITY': '/dev/null'}

    def _claim_display(self):
        for number in range(600, 1600):
            lock = '/tmp/.X%d-lock' % number
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            os.write(fd, b'%10d\n' % os.getpid())
            os.close(fd)
            path = '/tmp/.X11-unix/X%d' % number
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            listener.listen(8)
            self.paths = (lock, path)
            return listener, number
        raise AssertionError('no free display number for the X proxy')

    def _release(self):
        self.listener.close()
        for path in self.paths:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            upstream.connect('/tmp/.X11-unix/X%s' % self.screen.name[1:])
            conn = {'order': 'little'}
            threading.Thread(target=self._requests, args=(conn, client, upstream),
                             daemon=True).start()
            threading.Thread(target=self._events, args=(conn, upstream, client),
                             daemon=True).start()

    @staticmethod
    def _read(sock, n):
        data = b''
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _requests(self, conn, src, dst):
        try:
            head = self._read(src, 12)
            order = conn['order'] = 'little' if head[0:1] == b'l' else 'big'
            pad = lambda n: (n + 3) & ~3
            name_len = int.from_bytes(head[6:8], order)
            data_len = int.from_bytes(head[8:10], order)
            dst.sendall(head + self._read(src, pad(name_len) + pad(data_len)))
            while True:
                head = self._read(src, 4)
                length = int.from_bytes(head[2:4], order)
                if length == 0:                       # BIG-REQUESTS
                    extra = self._read(src, 4)
                    head += extra
                    length = int.from_bytes(extra, order) - 1
                body = self._read(src, length * 4 - 4)
                if head[0] == 8 and self.hold_map:    # MapWindow -> NoOperation
                    with self.lock:
                        self.unmapped.append(int.from_bytes(body[0:4], order))
                    head = bytes([127]) + head[1:]
                if head[0] == self.hold_opcode and not self._released.is_set():
                    self.holding.set()
                    self._released.wait()
                if head[0] == 72:                     # PutImage
                    drawable = int.from_bytes(body[0:4], order)
                    w, h, x, y = (int.from_bytes(body[i:i + 2], order, signed=i >= 12)
                                  for i in (8, 10, 12, 14))
                    with self.lock:
                        self.put_images.append((drawable, x, y, w, h))
                dst.sendall(head + body)
        except (EOFError, OSError):
            pass
        finally:
            for sock in (src, dst):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _events(self, conn, src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass

    def release_map(self):
        """Maps, from another connection, the windows held back so far."""
        with self.lock:
            self.hold_map = False
            windows, self.unmapped = self.unmapped, []
        for window in windows:
            self.screen.xdotool('windowmap', window, check=False)

    def release_request(self):
        self._released.set()

    def images_since(self, mark):
        with self.lock:
            return self.put_images[mark:]

    def mark(self):
        with self.lock:
            return len(self.put_images)
