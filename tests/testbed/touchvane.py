"""The daemon's bed, for touchvane's black-box tests and for every tier that
runs the daemon or the panel simulator (touchcal's, the real-kernel, road,
image, system and package tests): the unchanged daemon binary, run
isolated, talking to the panel simulator and recorded by the uinput stand-in.

    from testbed import touchvane
    with touchvane.Sandbox() as box:
        box.write_config(touchvane.config_text(rightclick_enable=1))
        panel, daemon = box.start_with_panel(['-f'])   # tools/touchvane/panel_sim,
        panel.cmd('tap 500 700')                       # handshake done
        frames = daemon.wait_frames(2)          # [['ABS_X 500', ..., 'SYN'], ...]
        daemon.signal(signal.SIGTERM)
        status = daemon.wait_exit()

Sandbox: a temp directory per test and an isolated run of the daemon in it
(tools/touchvane/isolate/touchvane-isolate): /etc/touchvane.conf is box.config_path,
/var/run/touchvane.pid is box.pid_path, both plain host files.  The daemon's
standard output is a pseudo-terminal (so it is line-buffered, as on a
console), its standard error a pipe.  By default the uinput stand-in takes
over "/dev/uinput" and records into daemon.recording_path.  Every process a
sandbox started, forked daemons included, is killed when it closes.

Waits take a timeout in seconds, scaled in the sanitizer tree (see
testbed), and raise AssertionError when it runs out, so a test fails rather
than hangs.

The environment comes from the top-level CMakeLists.txt (tv_bed_env and
tt_bed_env): TOUCHVANE, PANEL_SIM, UINPUT_RECORDER, UINPUT_DECODE,
SOURCE_DIR, TT_SANITIZE, TT_M32, and PYTHONPATH with tests/ for testbed.
"""

import json
import os
import re
import secrets
import shutil
import subprocess
import tempfile
import threading
import time
import tty

import testbed
from testbed import M32, SANITIZED, scaled, wait_until  # noqa: F401 (for the tests)

TOUCHVANE = os.environ.get('TOUCHVANE', '')
PANEL_SIM = os.environ.get('PANEL_SIM', '')
UINPUT_RECORDER = os.environ.get('UINPUT_RECORDER', '')
UINPUT_DECODE = os.environ.get('UINPUT_DECODE', '')
SOURCE_DIR = os.environ.get(
    'SOURCE_DIR', os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
ISOLATE = os.path.join(SOURCE_DIR, 'tools', 'touchvane', 'isolate', 'touchvane-isolate')
NOBODY = (65534, 65534)

# The file the daemon writes when /etc/touchvane.conf is missing, byte for
# byte: touchvane/touchvane.conf, which the build puts into the daemon and
# the package ships.
with open(os.path.join(SOURCE_DIR, 'touchvane', 'touchvane.conf'), 'rb') as _file:
    DEFAULT_CONFIG = _file.read().decode()


def config_text(**values):
    """DEFAULT_CONFIG with the given keys' values replaced."""
    text = DEFAULT_CONFIG
    for key, value in values.items():
        text, count = re.subn(r'(?m)^%s=.*$' % re.escape(key), '%s=%s' % (key, value), text)
        assert count == 1, 'no key %s in the default file' % key
    return text


# --- process inspection ------------------------------------------------------

def proc_stat(pid):
    """Fields of /proc/PID/stat as a list, field 1 (pid) at index 0."""
    with open('/proc/%d/stat' % pid) as f:
        text = f.read()
    head, _, rest = text.rpartition(')')
    pid_text, _, name = head.partition(' (')
    return [pid_text, name] + rest.split()


def cpu_ticks(pid):
    """User plus system CPU time of a process, in clock ticks."""
    fields = proc_stat(pid)
    return int(fields[13]) + int(fields[14])


def process_state(pid):
    """The one-letter state (R, S, Z, ...) or None when the process is gone."""
    try:
        return proc_stat(pid)[2]
    except OSError:
        return None


# --- output capture -----------------------------------------------------------

class _Stream:
    """Collects what a descriptor delivers, in a thread, until it ends."""

    def __init__(self, fd):
        self.fd = fd
        self.parts = []     # chunks not yet joined into joined
        self.joined = ''
        self.closed = False
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # EIO: the last writer of a pty is gone
                chunk = b''
            with self.changed:
                if not chunk:
                    self.closed = True
                    self.changed.notify_all()
                    break
                self.parts.append(chunk.decode('latin-1'))
                self.changed.notify_all()
        os.close(self.fd)

    def _text(self):
        if self.parts:
            self.joined += ''.join(self.parts)
            self.parts = []
        return self.joined

    def text(self):
        with self.changed:
            return self._text()

    def wait_for(self, pattern, timeout, what):
        """Waits until pattern (a str, or a compiled regex) is in the text;
        gives the whole text."""
        deadline = testbed.deadline(timeout)
        searched = 0  # a str pattern cannot start before searched
        with self.changed:
            while True:
                text = self._text()
                if isinstance(pattern, str):
                    if text.find(pattern, searched) >= 0:
                        return text
                    searched = max(0, len(text) - len(pattern) + 1)
                elif pattern.search(text):
                    return text
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise AssertionError('%s never showed %r; it was:\n%s' % (what, pattern, text))
                self.changed.wait(left)

    def wait_closed(self, timeout):
        deadline = testbed.deadline(timeout)
        with self.changed:
            while not self.closed and time.monotonic() < deadline:
                self.changed.wait(deadline - time.monotonic())
            return self.closed


# --- the uinput recording --------------------------------------------------------

EV_SYN, EV_KEY, EV_REL, EV_ABS = 0, 1, 2, 3
_CODE_NAMES = {
    (EV_KEY, 0x110): 'BTN_LEFT', (EV_KEY, 0x111): 'BTN_RIGHT', (EV_KEY, 0x112): 'BTN_MIDDLE',
    (EV_ABS, 0): 'ABS_X', (EV_ABS, 1): 'ABS_Y', (EV_REL, 0): 'REL_X', (EV_REL, 1): 'REL_Y',
    (EV_REL, 8): 'REL_WHEEL',
}


def event_name(event):
    """'ABS_X 500', 'BTN_LEFT 1', 'SYN' for an (type, code, value) triple."""
    ev_type, code, value = event
    if ev_type == EV_SYN and code == 0 and value == 0:
        return 'SYN'
    name = _CODE_NAMES.get((ev_type, code), 'type%d:code%d' % (ev_type, code))
    return '%s %d' % (name, value)


def split_frames(names):
    """Event names split after each 'SYN'; an unfinished tail is dropped."""
    frames, current = [], []
    for name in names:
        current.append(name)
        if name == 'SYN':
            frames.append(current)
            current = []
    return frames


class Recording:
    """A recording decoded by uinput-decode --json: .ops, a list of dicts with
    op ('open', 'ioctl', 'write', 'close'), pid, device, t (CLOCK_MONOTONIC ns),
    result, errno, and per op: path/flags/event_size; request/arg; length/kind
    ('device', 'events', 'other') with dev or events ([sec, usec, type, code,
    value] each) and hex for non-event writes."""

    def __init__(self, ops):
        self.ops = ops

    def of_device(self, device=1):
        return [op for op in self.ops if op['device'] == device]

    def ioctls(self, device=1):
        """[(request name, argument, result)] in order."""
        return [(op['request'], op['arg'], op['result'])
                for op in self.of_device(device) if op['op'] == 'ioctl']

    def device_records(self, device=1):
        return [op for op in self.of_device(device)
                if op['op'] == 'write' and op['kind'] != 'events']

    def event_writes(self, device=1):
        return [op for op in self.of_device(device)
                if op['op'] == 'write' and op['kind'] == 'events']

    def events(self, device=1):
        """(type, code, value) of every event that reached the device."""
        return [tuple(e[2:]) for op in self.event_writes(device) if op['result'] >= 0
                for e in op['events']]

    def names(self, device=1):
        return [event_name(e) for e in self.events(device)]

    def frames(self, device=1):
        return split_frames(self.names(device))

    def syn_times(self, device=1):
        """Recording time of every SYN_REPORT write, in ns."""
        return [op['t'] for op in self.event_writes(device)
                for e in op['events'] if e[2:] == [0, 0, 0]]


def decode_recording(path):
    if not os.path.exists(path):
        return Recording([])
    out = subprocess.run([UINPUT_DECODE, '--json', path], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return Recording([json.loads(line) for line in out.splitlines()])


def decode_recording_text(path):
    """The evtest-style print of a recording."""
    return subprocess.run([UINPUT_DECODE, path], check=True, stdout=subprocess.PIPE,
                          text=True).stdout


# --- the daemon ----------------------------------------------------------------------

class Daemon:
    """One isolated run of touchvane (see Sandbox.start)."""

    def __init__(self, box, process, stdout, stderr, recording_path):
        self.box = box
        self.process = process
        self.pid = process.pid
        self.stdout = stdout
        self.stderr = stderr
        self.recording_path = recording_path
        self.decoded = (None, Recording([]))  # (file size, recording) of the last decode

    def output(self):
        return self.stdout.text()

    def errors(self):
        return self.stderr.text()

    def wait_output(self, pattern, timeout=None):
        return self.stdout.wait_for(pattern, timeout, 'stdout')

    def wait_errors(self, pattern, timeout=None):
        return self.stderr.wait_for(pattern, timeout, 'stderr')

    def wait_exit(self, timeout=None):
        """Exit status (negative: killed by that signal)."""
        try:
            return self.process.wait(scaled(timeout))
        except subprocess.TimeoutExpired:
            raise AssertionError('daemon still running; stdout:\n%s\nstderr:\n%s'
                                 % (self.output(), self.errors())) from None

    def finish(self, timeout=None):
        """Waits for the exit and for both streams to end: (status, out, err).
        A forked child still holding the streams makes this time out."""
        status = self.wait_exit(timeout)
        self.stdout.wait_closed(timeout)
        self.stderr.wait_closed(timeout)
        return status, self.output(), self.errors()

    def running(self):
        return self.process.poll() is None

    def signal(self, number, pid=None):
        os.kill(self.pid if pid is None else pid, number)

    def background_pid(self, timeout=None):
        """The forked child of daemon mode: the sandbox's other process."""
        return wait_until(lambda: next((p for p in self.box.processes() if p != self.pid), None),
                          timeout, what='the forked daemon')

    def recording(self):
        """The recording so far (decoded again only when it has grown)."""
        try:
            size = os.path.getsize(self.recording_path)
        except FileNotFoundError:
            size = None
        if size != self.decoded[0]:
            self.decoded = (size, decode_recording(self.recording_path))
        return self.decoded[1]

    def wait_recording(self, predicate, timeout=None, what='the recording'):
        """Polls the recording until predicate(recording) is true; returns it."""
        result = []

        def check():
            rec = self.recording()
            if predicate(rec):
                result.append(rec)
                return True
            return False
        wait_until(check, timeout, what=what, interval=0.02)
        return result[0]

    def wait_created(self, timeout=None):
        return self.wait_recording(
            lambda r: any(i[0] == 'UI_DEV_CREATE' and i[2] == 0 for i in r.ioctls()),
            timeout, 'UI_DEV_CREATE')

    def wait_frames(self, count, timeout=None, device=1):
        """Waits until at least count frames were written to the device (1
        the touch pointer, 2 the pass-through's mouse); gives them all."""
        return self.wait_recording(lambda r: len(r.frames(device)) >= count, timeout,
                                   '%d frames' % count).frames(device)


# --- the panel simulator ---------------------------------------------------------------

class Panel:
    """A running panel-sim: .path is the device to hand the daemon (-s)."""

    def __init__(self, box, args=()):
        self.log_path = os.path.join(box.path, 'panel-%s.log' % secrets.token_hex(3))
        self.process = subprocess.Popen([PANEL_SIM, '--log', self.log_path, *args],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.path = self.process.stdout.readline().strip()
        assert self.path.startswith('/dev/'), 'panel-sim gave no device path'
        self.lock = threading.Lock()

    def cmd(self, line, timeout=None):
        """Sends one command and gives its reply ('ok ...'); an 'error' reply
        fails the test.  Playing commands answer when all is written."""
        with self.lock:
            self.process.stdin.write(line + '\n')
            self.process.stdin.flush()
            reply = []
            reader = threading.Thread(target=lambda: reply.append(self.process.stdout.readline()),
                                      daemon=True)
            reader.start()
            reader.join(scaled(timeout))
        if not reply:
            raise AssertionError('panel-sim did not answer %r' % line)
        text = reply[0].strip()
        if not (text.startswith('ok') or text.startswith('timeout')):
            raise AssertionError('panel-sim: %r gave %r' % (line, text))
        return text

    def wait_rx(self, count, timeout=None):
        """Waits until the daemon has written count bytes in all."""
        ms = int(scaled(timeout) * 1000)
        reply = self.cmd('wait-rx %d %d' % (count, ms), timeout=scaled(timeout) + 5)
        if not reply.startswith('ok'):
            raise AssertionError('the daemon wrote %s of %d bytes: %s'
                                 % (reply.split()[1], count, self.received_bytes().hex()))

    def wait_drained(self, timeout=None):
        """Waits until the daemon has read every byte played so far."""
        ms = int(scaled(timeout) * 1000)
        reply = self.cmd('wait-drained %d' % ms, timeout=scaled(timeout) + 5)
        if not reply.startswith('ok'):
            raise AssertionError('the daemon left %s bytes unread' % reply.split()[1])

    def log(self):
        """Log lines, split into words (see panel_sim.cc).  The simulator
        writes its log when it next waits, so a byte the daemon has already
        acted on may not be logged yet: while it runs, one command's round
        trip first makes it write what it has.  It may still be writing the
        last line as this reads: a line without its newline yet is left for
        the next call."""
        if self.process.poll() is None:
            self.cmd('count')
        with open(self.log_path) as f:
            return [line.split() for line in f if line.endswith('\n')]

    def received(self):
        """[(time_ns, byte)] of what the daemon wrote."""
        return [(int(w[1]), int(w[2], 16)) for w in self.log() if w[0] == 'rx']

    def received_bytes(self):
        return bytes(b for _, b in self.received())

    def packet_times(self):
        """Time (ns) the last byte of each played packet was written."""
        return [int(w[1]) for w in self.log() if w[0] == 'pkt']

    def hangup(self):
        self.cmd('hangup')

    def close(self):
        testbed.stop([self.process], grace=0)


# --- the sandbox ---------------------------------------------------------------------

def _filesystem_type(path):
    """Type of the filesystem that holds path, from /proc/self/mountinfo."""
    best, kind = '', ''
    with open('/proc/self/mountinfo') as f:
        for line in f:
            fields = line.split()
            mount_point = fields[4]
            fstype = fields[fields.index('-') + 1]
            inside = path == mount_point or path.startswith(mount_point.rstrip('/') + '/')
            if inside and len(mount_point) >= len(best):
                best, kind = mount_point, fstype
    return kind


def _sandbox_parent():
    # An overlay's upper layer cannot itself lie on an overlay (as /tmp does
    # in many containers): fall back to a tmpfs then.
    for candidate in (tempfile.gettempdir(), '/dev/shm', '/run'):
        path = os.path.realpath(candidate)
        if os.path.isdir(path) and _filesystem_type(path) not in ('overlay', 'aufs'):
            return path
    return tempfile.gettempdir()


class Sandbox:
    """A temp directory with the daemon's /etc and /run, and the processes
    started in it.  Use as a context manager, or call close()."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix='touchvane-test-', dir=_sandbox_parent())
        os.chmod(self.path, 0o755)  # readable by the unprivileged runs
        self.etc_dir = os.path.join(self.path, 'etc')
        self.run_dir = os.path.join(self.path, 'run')
        for d in (self.etc_dir, self.run_dir):
            os.mkdir(d)
            os.chmod(d, 0o755)
        self.config_path = os.path.join(self.etc_dir, 'touchvane.conf')
        self.pid_path = os.path.join(self.run_dir, 'touchvane.pid')
        self.marker = 'TOUCHVANE_SANDBOX=' + secrets.token_hex(8)
        self.daemons = []
        self.panels = []
        self.runs = 0
        if os.path.lexists('/etc/touchvane.conf'):
            self.remove_config()  # hide the host's own file behind a whiteout

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # configuration file, as the daemon sees it at /etc/touchvane.conf

    def write_config(self, content, mode=0o644):
        data = content.encode() if isinstance(content, str) else content
        if os.path.lexists(self.config_path):
            os.unlink(self.config_path)
        with open(self.config_path, 'wb') as f:
            f.write(data)
        os.chmod(self.config_path, mode)

    def read_config(self):
        """The file's bytes, or None when there is none."""
        try:
            with open(self.config_path, 'rb') as f:
                return f.read()
        except FileNotFoundError:
            return None
        except OSError:  # a whiteout (character device 0/0) reads as missing
            return None

    def remove_config(self):
        if os.path.lexists(self.config_path):
            os.unlink(self.config_path)
        if os.path.lexists('/etc/touchvane.conf'):
            os.mknod(self.config_path, 0o600 | 0o020000, os.makedev(0, 0))

    def read_pid_file(self):
        try:
            with open(self.pid_path, 'rb') as f:
                return f.read()
        except FileNotFoundError:
            return None

    # processes

    def panel(self, *args):
        """Starts a panel simulator (extra panel-sim arguments allowed)."""
        p = Panel(self, args)
        self.panels.append(p)
        return p

    def start(self, args=(), user=None, recorder=True, uinput_path='/dev/uinput',
              env=None, recorder_env=None, program=None):
        """Starts the daemon isolated: args after the program; user a (uid,
        gid) pair to run unprivileged; recorder False for no uinput stand-in;
        uinput_path the path the stand-in takes over; env extra environment;
        recorder_env extra UINPUT_RECORDER_* settings (e.g. FAIL='open')."""
        self.runs += 1
        recording = os.path.join(self.path, 'uinput-%d.rec' % self.runs)
        command = [ISOLATE, self.path]
        if user is not None:
            command += ['--user', '%d:%d' % tuple(user)]
        command += ['--', 'env', self.marker]
        if recorder:
            command += ['LD_PRELOAD=' + UINPUT_RECORDER, 'UINPUT_RECORDER_PATH=' + uinput_path,
                        'UINPUT_RECORDER_FILE=' + recording]
            for key, value in (recorder_env or {}).items():
                command.append('UINPUT_RECORDER_%s=%s' % (key, value))
        command += [program or TOUCHVANE, *args]
        environment = dict(os.environ)
        environment.update(env or {})
        out_master, out_slave = os.openpty()
        tty.setraw(out_slave)  # no line-end translation: bytes as printed
        err_read, err_write = os.pipe()
        try:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out_slave,
                                       stderr=err_write, env=environment)
        finally:
            os.close(out_slave)
            os.close(err_write)
        daemon = Daemon(self, process, _Stream(out_master), _Stream(err_read), recording)
        self.daemons.append(daemon)
        return daemon

    def start_with_panel(self, args=('-f',), config=None, ready=True, **kwargs):
        """Starts a panel simulator and the daemon on it (args, then -s and
        the panel's path; kwargs as for start), after writing config when
        given.  ready waits for the end of start-up: the pointer created, the
        handshake's eight bytes written and, in the modes that print,
        'pannel initialized'.  Gives (panel, daemon)."""
        if config is not None:
            self.write_config(config)
        panel = self.panel()
        daemon = self.start([*args, '-s', panel.path], **kwargs)
        if ready:
            daemon.wait_created()
            panel.wait_rx(8)
            if '-f' in args or '-c' in args:
                daemon.wait_output('pannel initialized\n')
        return panel, daemon

    def run(self, args=(), timeout=None, **kwargs):
        """Starts the daemon and waits for its end: (status, stdout, stderr)."""
        return self.start(args, **kwargs).finish(timeout)

    def processes(self):
        """PIDs of the live processes this sandbox started (forks included)."""
        return [p for p in testbed.pids_with_marker(self.marker)
                if process_state(p) not in (None, 'Z')]

    def close(self):
        # The marker reaches forked daemons too, which left every group.
        testbed.kill_marked(self.marker, reap=lambda: [d.process.poll() for d in self.daemons])
        testbed.stop([d.process for d in self.daemons] + [p.process for p in self.panels],
                     grace=0)
        shutil.rmtree(self.path, ignore_errors=True)
