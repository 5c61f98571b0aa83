"""What the black-box test beds of both programs share: which build tree is
under test, time-outs that stretch in the sanitizer tree, waiting for a
condition, and ending the processes a test started.

    import testbed

    testbed.SANITIZED, testbed.M32     # the tree under test (TT_SANITIZE, TT_M32)
    testbed.scaled(20)                 # 20 s, three times that in the sanitizer tree
    testbed.scaled(None)               # testbed.TIMEOUT, scaled
    end = testbed.deadline(5)          # time.monotonic() value 5 s (scaled) away
    found = testbed.wait_until(lambda: os.path.exists(sock), 5, what='the socket')
        # polls until the predicate gives a true value and returns that
        # value; AssertionError('timed out waiting for the socket') when the
        # scaled time-out runs out, so a test fails instead of hanging
    testbed.stop([server, viewer], grace=5)
        # SIGTERM to each one's process group (or to the process alone when
        # it leads none), SIGKILL to what is left after grace seconds,
        # reaped, pipes closed; grace=0 kills at once
    testbed.pids_with_marker('BED=1a2b')
    testbed.kill_marked('BED=1a2b')
        # processes whose environment holds BED=1a2b: the way to reach the
        # ones that left the process group, such as a daemon that forked
        # and began a session of its own

Every time-out here is in seconds before scaling; None means TIMEOUT.

The sanitized programs carry their runtime options in themselves
(tests/sanitizer_options.cc): a bed starts them with the environment as it
is.  CTest and the benchmark targets put tests/ on PYTHONPATH, so this
package and each program's harness package import by name.
"""

import os
import signal
import subprocess
import time


def _flag(name):
    return os.environ.get(name, '').upper() in ('1', 'ON', 'TRUE', 'YES')


SANITIZED = _flag('TT_SANITIZE')
M32 = _flag('TT_M32')
# ASan and UBSan slow the programs down, the more so on a loaded machine.
TIMEOUT_SCALE = 3.0 if SANITIZED else 1.0
TIMEOUT = 20.0


def scaled(timeout):
    return (TIMEOUT if timeout is None else timeout) * TIMEOUT_SCALE


def deadline(timeout):
    return time.monotonic() + scaled(timeout)


def wait_until(predicate, timeout=None, *, what='condition', interval=0.01):
    """Polls predicate() until it gives a true value, which is returned."""
    end = deadline(timeout)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError('timed out waiting for %s' % what)
        time.sleep(interval)


# --- ending processes --------------------------------------------------------

def _signal_group(process, number):
    """Signals the process group the process leads, or the process alone."""
    try:
        if os.getpgid(process.pid) == process.pid:
            os.killpg(process.pid, number)
        else:
            os.kill(process.pid, number)
    except ProcessLookupError:
        pass


def stop(processes, grace=5.0):
    """Ends subprocess.Popen objects, all signalled before any is waited for
    (so their grace periods run together), later ones first."""
    ordered = list(reversed(processes))
    first = signal.SIGTERM if grace > 0 else signal.SIGKILL
    for process in ordered:
        if process.poll() is None:
            _signal_group(process, first)
    for process in ordered:
        try:
            process.wait(grace if grace > 0 else None)
        except subprocess.TimeoutExpired:
            _signal_group(process, signal.SIGKILL)
            process.wait()
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream:
                stream.close()


def pids_with_marker(marker):
    """PIDs of the processes whose environment holds the string marker
    (KEY=VALUE) as one entry."""
    found = []
    needle = marker.encode()
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/environ' % entry, 'rb') as f:
                if needle in f.read().split(b'\0'):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def kill_marked(marker, reap=lambda: None, rounds=50):
    """SIGKILLs the marked processes until none is left (a process may fork
    while its siblings die).  reap() is called after each round, for the
    caller to collect those of them that are its own children."""
    for _ in range(rounds):
        pids = pids_with_marker(marker)
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        reap()
        time.sleep(0.02)
