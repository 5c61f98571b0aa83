"""Streams touch packets through panel-sim into an isolated touchvane in
daemon mode (no trace lines), recorded by the uinput stand-in, and reports:

  packets per second   packets / (first packet written .. last SYN_REPORT)
  CPU per packet       the daemon's CPU time while streaming / packets
  latency              last byte of a packet written by the simulator ..
                       its SYN_REPORT recorded (both CLOCK_MONOTONIC; the
                       simulator stamps just before the write() of that
                       byte, so the time of the write itself is included)

Two runs: a flood of BENCH_PACKETS (default 100000; the simulator writes as
fast as the line takes, so the latency there is mostly the line's backlog)
and BENCH_RATE_PACKETS (default 3000) at the panel's own rate, a packet every
BENCH_SPACING_US (default 3300), where each packet finds the daemon waiting;
that run is held against the daemon's budget for one packet (median
<= 50 us, 99th percentile <= 200 us).  The same paced stream then goes to
line-reader, which waits on the line as the daemon does and does nothing
else: the floor that the line and the wake-up of a sleeping reader lay under
the daemon's figures.  BENCH_REALTIME=1 runs the daemon and line-reader at
SCHED_FIFO priority, to see what the machine's other load costs.

Every packet must come out as exactly one SYN_REPORT, in order; a lost
packet fails the benchmark.  The CPU time includes the recording stand-in,
which adds one write(2) per uinput call.
"""

import os
import statistics
import subprocess
import time

from testbed import touchvane

FLOOD_PACKETS = int(os.environ.get('BENCH_PACKETS', '100000'))
RATE_PACKETS = int(os.environ.get('BENCH_RATE_PACKETS', '3000'))
SPACING_US = int(os.environ.get('BENCH_SPACING_US', '3300'))
REALTIME = os.environ.get('BENCH_REALTIME', '') == '1'
LINE_READER = os.environ.get('LINE_READER', '')
BUDGET_MEDIAN_US, BUDGET_P99_US = 50, 200


def cpu_ns(pid):
    """CPU time of a process in ns (schedstat), or from clock ticks."""
    try:
        with open('/proc/%d/schedstat' % pid) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return touchvane.cpu_ticks(pid) * 1_000_000_000 // os.sysconf('SC_CLK_TCK')


def wait_until_idle(path):
    """Waits until the recording has stopped growing for half a second."""
    size, since = -1, time.monotonic()
    while time.monotonic() - since < 0.5:
        now = os.path.getsize(path) if os.path.exists(path) else 0
        if now != size:
            size, since = now, time.monotonic()
        time.sleep(0.05)


def pin_apart(simulator_pid, reader_pid):
    """Puts the simulator and the reader of its line (the daemon) on CPUs of
    their own.  Sharing one, the reader would wait for the simulator's time
    slice to end (and the other way round), and the latency would measure
    the scheduler rather than the reader.  With BENCH_REALTIME the reader
    also preempts the machine's other work."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) >= 2:
        os.sched_setaffinity(simulator_pid, {cpus[0]})
        os.sched_setaffinity(reader_pid, {cpus[1]})
    if REALTIME:
        os.sched_setscheduler(reader_pid, os.SCHED_FIFO, os.sched_param(50))


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def latency_figures(written, read, packets):
    """Latency from each packet's last byte written to when it was handled."""
    if len(written) != packets or len(read) != packets:
        raise SystemExit('LOST PACKETS: %d written, %d handled' % (len(written), len(read)))
    latencies = [(r - w) / 1000 for w, r in zip(written, read)]
    return {
        'rate': packets / ((read[-1] - written[0]) / 1e9),
        'offered': packets / ((written[-1] - written[0]) / 1e9),
        'median_us': statistics.median(latencies),
        'p99_us': percentile(latencies, 0.99),
        'min_us': min(latencies),
        'max_us': max(latencies),
    }


def run(packets, spacing_us):
    with touchvane.Sandbox() as box:
        panel = box.panel()
        parent = box.start(['-s', panel.path])
        if parent.wait_exit() != 0:
            raise SystemExit('the daemon did not start: ' + parent.errors())
        pid = parent.background_pid()
        pin_apart(panel.process.pid, pid)
        touchvane.wait_until(lambda: len(panel.received_bytes()) == 8, what='the handshake')
        time.sleep(0.2)
        cpu_before = cpu_ns(pid)
        panel.cmd('stream %d %d' % (packets, spacing_us), timeout=600)
        wait_until_idle(parent.recording_path)
        cpu = cpu_ns(pid) - cpu_before
        if touchvane.process_state(pid) in (None, 'Z'):
            raise SystemExit('the daemon died: ' + parent.errors())

        figures = latency_figures(panel.packet_times(), parent.recording().syn_times(), packets)
        figures['cpu_us'] = cpu / 1000 / packets
        return figures


def run_line_alone(packets, spacing_us):
    with touchvane.Sandbox() as box:
        panel = box.panel()
        reader = subprocess.Popen([LINE_READER, panel.path, str(packets)], stdout=subprocess.PIPE,
                                  text=True)
        pin_apart(panel.process.pid, reader.pid)
        time.sleep(0.2)
        panel.cmd('stream %d %d' % (packets, spacing_us), timeout=600)
        out, _ = reader.communicate(timeout=60)
        return latency_figures(panel.packet_times(), [int(t) for t in out.split()], packets)


def main():
    print('touchvane benchmark: daemon mode, uinput recording stand-in%s%s%s'
          % (', ASan+UBSan' if touchvane.SANITIZED else '', ', 32-bit' if touchvane.M32 else '',
             ', SCHED_FIFO' if REALTIME else ''))
    paced = 'every %d us' % SPACING_US
    runs = (('flood', run, FLOOD_PACKETS, 0),
            (paced, run, RATE_PACKETS, SPACING_US),
            (paced + ', line alone', run_line_alone, RATE_PACKETS, SPACING_US))
    results = {}
    for name, how, packets, spacing in runs:
        r = results[name] = how(packets, spacing)
        cpu = '  CPU %6.2f us/packet' % r['cpu_us'] if 'cpu_us' in r else ''
        print('%-25s %6d packets  offered %8.0f/s  handled %8.0f packets/s%s'
              % (name, packets, r['offered'], r['rate'], cpu))
        print('%-25s latency median %8.1f us  p99 %8.1f us  min %6.1f us  max %8.1f us'
              % ('', r['median_us'], r['p99_us'], r['min_us'], r['max_us']))
    r = results[paced]
    within = r['median_us'] <= BUDGET_MEDIAN_US and r['p99_us'] <= BUDGET_P99_US
    print('no packet lost; at the panel\'s rate the latency is %s the budget '
          '(median <= %d us, p99 <= %d us)'
          % ('within' if within else 'OVER', BUDGET_MEDIAN_US, BUDGET_P99_US))


if __name__ == '__main__':
    main()
