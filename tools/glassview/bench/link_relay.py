#!/usr/bin/python3
"""A link of the terminal's between a viewer and a VNC server, in user space:

    link_relay.py SERVER_UNIX_SOCKET RATE_BIT_S ROUND_TRIP_MS LOSS_PERCENT

listens on 127.0.0.1 (prints "port N"), and passes each connection's bytes
to and from the server's unix socket as a link of that rate and round trip
would: the server's bytes leave in 1460-byte segments no faster than the
rate, each arriving half the round trip after it left; the viewer's bytes
take half the round trip.  A lost segment (LOSS_PERCENT of them, chosen by
a fixed seed) arrives one round trip late, as after TCP's fast
retransmission, and the segments behind it wait for it.  The queue before
the link holds 64 KiB, beyond which the server's writes wait.

On standard input, "stats" prints "bytes N last T": the server's bytes
delivered so far and the CLOCK_MONOTONIC time of the last delivery;
"burst T Q" prints "bytes N last T": the bytes delivered from time T on
until the first pause of Q seconds, and the time of the last of them."""

import collections
import random
import socket
import sys
import threading
import time

SEGMENT = 1460
QUEUE = 64 * 1024

server_path = sys.argv[1]
rate = float(sys.argv[2]) / 8          # bytes a second
one_way = float(sys.argv[3]) / 2000    # seconds
loss = float(sys.argv[4]) / 100
random.seed(29)

lock = threading.Lock()
delivered = 0
last_delivery = 0.0
deliveries = []      # (time, bytes) of each delivery of the server's bytes


def shuttle(source, sink, shaped):
    """Moves bytes from source to sink through the link model."""
    global delivered, last_delivery
    queue = collections.deque()
    cond = threading.Condition()
    state = {'queued': 0, 'free_at': 0.0, 'last_arrival': 0.0, 'closed': False}

    def deliver():
        global delivered, last_delivery
        while True:
            with cond:
                while not queue and not state['closed']:
                    cond.wait()
                if not queue:
                    break
                arrival, data = queue[0]
            delay = arrival - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            try:
                sink.sendall(data)
            except OSError:
                break
            with cond:
                queue.popleft()
                state['queued'] -= len(data)
                cond.notify_all()
            if shaped:
                with lock:
                    delivered += len(data)
                    last_delivery = time.monotonic()
                    deliveries.append((last_delivery, len(data)))
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    threading.Thread(target=deliver, daemon=True).start()
    while True:
        try:
            data = source.recv(SEGMENT if shaped else 65536)
        except OSError:
            data = b''
        if not data:
            break
        now = time.monotonic()
        with cond:
            if shaped:
                while state['queued'] >= QUEUE:
                    cond.wait()
                now = time.monotonic()
                leaves = max(now, state['free_at']) + len(data) / rate
                state['free_at'] = leaves
                arrival = leaves + one_way
                if random.random() < loss:
                    arrival += 2 * one_way
            else:
                arrival = now + one_way
            arrival = max(arrival, state['last_arrival'])
            state['last_arrival'] = arrival
            queue.append((arrival, data))
            state['queued'] += len(data)
            cond.notify_all()
    with cond:
        state['closed'] = True
        cond.notify_all()


def serve(listener):
    while True:
        viewer, _ = listener.accept()
        viewer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)
        server.connect(server_path)
        threading.Thread(target=shuttle, args=(viewer, server, False), daemon=True).start()
        threading.Thread(target=shuttle, args=(server, viewer, True), daemon=True).start()


listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(4)
print('port %d' % listener.getsockname()[1], flush=True)
threading.Thread(target=serve, args=(listener,), daemon=True).start()
def burst(start, pause):
    total, last = 0, start
    with lock:
        for when, n in deliveries:
            if when < start:
                continue
            if when - last >= pause and total:
                break
            total, last = total + n, when
    return total, last


for line in sys.stdin:
    words = line.split()
    if words == ['stats']:
        with lock:
            print('bytes %d last %.6f' % (delivered, last_delivery), flush=True)
    elif len(words) == 3 and words[0] == 'burst':
        print('bytes %d last %.6f' % burst(float(words[1]), float(words[2])), flush=True)
