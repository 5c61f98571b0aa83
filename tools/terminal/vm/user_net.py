"""qemu's user network for a guest that may reach only chosen host ports:
restrict=on (nothing leaves the guest but what is forwarded; DHCP from
qemu's own server still works), and each forward a guestfwd whose every
connection runs this file as a relay to a TCP port on the host.  A guest
connection to ADDRESS:PORT is a new connection to the host's port, so a
host server that restarts is reached again by the next connection.

    args = user_net.qemu_args('ne2k_pci', {('10.0.2.100', 5901): ('127.0.0.1', 5937)})

Command line (what qemu runs per connection, its standard input and
output being the guest's connection): user_net.py relay HOST PORT.
"""

import os
import selectors
import shlex
import socket
import sys


def qemu_args(nic, forwards, netdev='net0', inbound=(), restrict=True):
    """-netdev and -device arguments: a nic model (e.g. ne2k_pci) on the
    restricted user network with forwards {(guest address, port): (host,
    port)}; inbound: (protocol, host port, guest port) from the host's
    loopback to the guest, as a neighbour on the network reaches it.
    restrict=False lets the guest reach the host's loopback at 10.0.2.2 as
    well (UDP too, which no forward carries), and beyond it whatever the
    host reaches: only for a qemu in a network namespace of its own."""
    relay = os.path.abspath(__file__)
    options = ['user', 'id=' + netdev, 'restrict=on' if restrict else 'restrict=off']
    options += ['hostfwd=%s:127.0.0.1:%d-:%d' % item for item in inbound]
    for (address, port), (host, host_port) in sorted(forwards.items()):
        command = ' '.join(shlex.quote(w) for w in
                           [sys.executable, relay, 'relay', host, str(host_port)])
        options.append('guestfwd=tcp:%s:%d-cmd:%s' % (address, port, command))
    return ['-netdev', ','.join(options), '-device', '%s,netdev=%s' % (nic, netdev)]


def relay(host, port):
    """Copies standard input to a connection to host:port and the
    connection to standard output until either side ends."""
    try:
        connection = socket.create_connection((host, port), timeout=10)
    except OSError:
        return 1
    connection.settimeout(None)
    selector = selectors.DefaultSelector()
    selector.register(0, selectors.EVENT_READ, connection.fileno())
    selector.register(connection.fileno(), selectors.EVENT_READ, 1)
    while True:
        for key, _ in selector.select():
            data = os.read(key.fd, 65536)
            if not data:
                return 0
            target = key.data
            while data:
                data = data[os.write(target, data):]


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == 'relay':
        sys.exit(relay(sys.argv[2], int(sys.argv[3])))
    print('usage: user_net.py relay HOST PORT', file=sys.stderr)
    sys.exit(2)
