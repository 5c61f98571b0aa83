"""Client of tools/glassview/rfb_test_server: commands in, recorded client
messages out."""

import re
import subprocess
import threading
import time

from .waiting import TIMEOUT


def address_of(port):
    # libvncclient adds 5900 to a number below 5900 (a display number);
    # ephemeral ports lie above that.
    return '127.0.0.1:%d' % port


def key_events(records):
    """(down, keysym) pairs of KeyEvent records."""
    return [(int(r['down']), int(r['key'], 16)) for r in records]


_RECORD = re.compile(r'(\w+)=(\S*)')


class TestServer:
    """tools/glassview/rfb_test_server: commands in, recorded client messages out."""

    def __init__(self, bed, args):
        self.lines = []
        self.cond = threading.Condition()
        self.proc = bed.spawn(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr_name='server%d.err' % len(bed.procs))
        first = self.proc.stdout.readline().decode()
        if not first.startswith('port '):
            raise AssertionError('test server did not start: %r' % first)
        self.port = int(first.split()[1])
        self.address = address_of(self.port)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode('latin-1').rstrip('\n'))
                self.cond.notify_all()
        with self.cond:
            self.lines.append('EOF')
            self.cond.notify_all()

    def _wait(self, predicate, timeout, what):
        deadline = time.monotonic() + (timeout or TIMEOUT)
        with self.cond:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError('test server: timed out waiting for %s; lines:\n%s'
                                         % (what, '\n'.join(self.lines[-30:])))
                self.cond.wait(left)

    def send(self, line):
        """Sends one command line; returns the mark for wait_answer."""
        with self.cond:
            start = len(self.lines)
        self.proc.stdin.write(line.encode('latin-1') + b'\n')
        self.proc.stdin.flush()
        return start

    def command(self, line, timeout=None):
        """Sends one command line and waits for its answer."""
        self.wait_answer(line, self.send(line), timeout)

    def wait_answer(self, line, start, timeout=None):
        word = line.split()[0]
        answer = self._wait(lambda: next((l for l in self.lines[start:]
                                          if l in ('ok ' + word, 'bad ' + word)), None),
                            timeout, 'answer to %r' % line)
        if answer != 'ok ' + word:
            raise AssertionError('test server refused %r' % line)

    def mark(self):
        """A position in the record, for the since= arguments below."""
        with self.cond:
            return len(self.lines)

    def records(self, kind=None, since=0):
        """Recorded lines of one kind (all kinds for None) as dicts: 'kind',
        'args' (the rest of the line) and its key=value fields, in arrival
        order, from position since on."""
        with self.cond:
            lines = self.lines[since:]
        out = []
        for line in lines:
            head, _, rest = line.partition(' ')
            if kind is not None and head != kind:
                continue
            record = dict(_RECORD.findall(rest))
            record['kind'] = head
            record['args'] = rest
            out.append(record)
        return out

    def wait_record(self, kind, count=1, timeout=None, where=None, since=0):
        """Waits until count records of kind (matching where) have arrived;
        returns all of them."""
        def enough():
            found = [r for r in self.records(kind, since) if where is None or where(r)]
            return found if len(found) >= count else None
        return self._wait(enough, timeout, '%d x %s' % (count, kind))
