"""Debian's chrony as the network's time server for the image's test:
chronyd answering NTP on 127.0.0.1:123 with this machine's clock, which it
never sets (-x).  It runs from its package's files, kept in the bed's
download cache: installing chrony would replace this machine's own time
service (both provide time-daemon), which the tests have no business
with.  It listens on the loopback of the network namespace it is started
in; test_image.py starts it in a namespace of its own, where the guest's
user network reaches it at 10.0.2.2.

    server = time_server.TimeServer(work_dir)
    ...
    server.stop()
"""

import os
import shutil
import socket
import struct
import subprocess
import time

import testbed
from terminal.vm import bed
from terminal.vm.private_apt import fetch_into_cache

NTP_EPOCH = 2208988800  # 1900-01-01 to 1970-01-01, in seconds


def chronyd(source_dir):
    """chronyd from Debian's package for this machine, unpacked in the
    download cache (downloaded once)."""
    arch = subprocess.run(['dpkg', '--print-architecture'], check=True, capture_output=True,
                          text=True).stdout.strip()
    top = os.path.join(bed.default_cache(source_dir), arch)
    return fetch_into_cache(arch, top, lambda apt: _unpack(apt, top))


def _unpack(apt, top):
    root = os.path.join(top, 'chrony-%s' % apt.version('chrony'))
    binary = os.path.join(root, 'usr', 'sbin', 'chronyd')
    if not os.path.exists(binary):
        shutil.rmtree(root, ignore_errors=True)
        debs = os.path.join(top, 'debs')
        os.makedirs(debs, exist_ok=True)
        subprocess.run(['dpkg-deb', '-x', apt.download('chrony', debs), root], check=True)
    return binary


def query(address=('127.0.0.1', 123), timeout=1):
    """One SNTP query: (leap indicator, stratum, the server's time)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(b'\x23' + bytes(47), address)  # version 4, client
        reply, _ = s.recvfrom(512)
    seconds, fraction = struct.unpack_from('>II', reply, 40)
    return reply[0] >> 6, reply[1], seconds - NTP_EPOCH + fraction / 2 ** 32


class TimeServer:
    def __init__(self, directory, binary):
        self.directory = directory
        conf = os.path.join(directory, 'chrony.conf')
        with open(conf, 'w') as f:
            f.write('# This machine\'s clock, served as a synchronised one to the guest.\n'
                    'local stratum 8\n'
                    'allow 127.0.0.1\n'
                    'bindaddress 127.0.0.1\n'
                    'port 123\n'
                    'cmdport 0\n'
                    'pidfile %s\n' % os.path.join(directory, 'chronyd.pid'))
        self.log_path = os.path.join(directory, 'chronyd.log')
        with open(self.log_path, 'w') as log:
            self.process = subprocess.Popen([binary, '-d', '-x', '-u', 'root', '-f', conf],
                                            stdout=log, stderr=subprocess.STDOUT,
                                            start_new_session=True)

        def answers():
            if self.process.poll() is not None:
                with open(self.log_path) as f:
                    raise AssertionError('chronyd ended: ' + f.read())
            try:
                return query()[:2] == (0, 8)
            except OSError:
                return False
        testbed.wait_until(answers, 30, what='chronyd answering', interval=0.2)

    def stop(self):
        testbed.stop([self.process])
