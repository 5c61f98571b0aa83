"""Streams touch packets through panel-sim into an isolated touchvane in
daemon mode (no trace lines), recorded by the uinput stand-in, and reports:

  packets per second   packets / (first packet written .. last SYN_REPORT)
  CPU per packet       the daemon's CPU time while streaming / packets
  latency              last byte of a packet written by the simulator ..
                       its SYN_REPORT recorded (both CLOCK_MONOTONIC; the
                       simulator stamps just before the write() of that
                       byte, so the time of the write itself is included)

Two runs: a flood (the simulator writes as fast as the line takes, so the
latency there is mostly the line's backlog) and a paced run at
BENCH_SPACING_US between packets.  Every packet must come out as exactly one
SYN_REPORT, in order; a lost packet fails the benchmark.  The CPU time
includes the recording stand-in, which adds one write(2) per uinput call.
"""

import os
import statistics
import time

from touchvane import harness

PACKETS = int(os.environ.get('BENCH_PACKETS', '100000'))
SPACING_US = int(os.environ.get('BENCH_SPACING_US', '33'))


def cpu_ns(pid):
    """CPU time of a process in ns (schedstat), or from clock ticks."""
    try:
        with open('/proc/%d/schedstat' % pid) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return harness.cpu_ticks(pid) * 1_000_000_000 // os.sysconf('SC_CLK_TCK')


def wait_until_idle(path):
    """Waits until the recording has stopped growing for half a second."""
    size, since = -1, time.monotonic()
    while time.monotonic() - since < 0.5:
        now = os.path.getsize(path) if os.path.exists(path) else 0
        if now != size:
            size, since = now, time.monotonic()
        time.sleep(0.05)


def pin_apart(simulator_pid, daemon_pid):
    """Puts the two on CPUs of their own.  Sharing one, the daemon would wait
    for the simulator's time slice to end (and the other way round), and the
    latency would measure the scheduler rather than the daemon."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) >= 2:
        os.sched_setaffinity(simulator_pid, {cpus[0]})
        os.sched_setaffinity(daemon_pid, {cpus[1]})
        return True
    return False


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def run(spacing_us):
    with harness.Sandbox() as box:
        panel = box.panel()
        parent = box.start(['-s', panel.path])
        if parent.wait_exit() != 0:
            raise SystemExit('the daemon did not start: ' + parent.errors())
        pid = parent.background_pid()
        pin_apart(panel.process.pid, pid)
        harness.wait_until(lambda: len(panel.received_bytes()) == 8, what='the handshake')
        time.sleep(0.2)
        cpu_before = cpu_ns(pid)
        panel.cmd('stream %d %d' % (PACKETS, spacing_us), timeout=600)
        wait_until_idle(parent.recording_path)
        cpu = cpu_ns(pid) - cpu_before
        if harness.process_state(pid) in (None, 'Z'):
            raise SystemExit('the daemon died: ' + parent.errors())

        written = panel.packet_times()
        reported = parent.recording().syn_times()
        if len(written) != PACKETS or len(reported) != PACKETS:
            raise SystemExit('LOST PACKETS: %d written, %d SYN_REPORTs recorded'
                             % (len(written), len(reported)))
        latencies = [(r - w) / 1000 for w, r in zip(written, reported)]
        span = (reported[-1] - written[0]) / 1e9
        return {
            'rate': PACKETS / span,
            'cpu_us': cpu / 1000 / PACKETS,
            'median_us': statistics.median(latencies),
            'p99_us': percentile(latencies, 0.99),
            'min_us': min(latencies),
            'offered': PACKETS / ((written[-1] - written[0]) / 1e9),
        }


def main():
    print('touchvane benchmark: %d packets, daemon mode, uinput recording stand-in%s%s'
          % (PACKETS, ', ASan+UBSan' if harness.SANITIZED else '', ', 32-bit' if harness.M32 else ''))
    for name, spacing in (('flood', 0), ('paced %d us' % SPACING_US, SPACING_US)):
        r = run(spacing)
        print('%-14s offered %8.0f/s  handled %8.0f packets/s  CPU %6.2f us/packet  '
              'latency median %8.1f us  p99 %8.1f us  min %6.1f us'
              % (name, r['offered'], r['rate'], r['cpu_us'], r['median_us'], r['p99_us'],
                 r['min_us']))
    print('no packet lost')


if __name__ == '__main__':
    main()
