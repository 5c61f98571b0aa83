"""touchvane's black-box tests: the daemon's bed (testbed.touchvane, shared
with every tier that runs the daemon) and what only these tests check.

    import harness
    with harness.Sandbox() as box:
        box.write_config(harness.config_text(rightclick_enable=1))
        panel, daemon = box.start_with_panel(['-f'])
        ...
    harness.configuration_dump(direction=3)   # what -f and -c print

Run by CTest with tests/ on PYTHONPATH (see tests/CMakeLists.txt).
"""

from testbed import M32, SANITIZED, scaled, wait_until  # noqa: F401 (for the tests)
from testbed.touchvane import (  # noqa: F401 (for the tests)
    DEFAULT_CONFIG, ISOLATE, NOBODY, PANEL_SIM, SOURCE_DIR, TOUCHVANE, UINPUT_DECODE,
    UINPUT_RECORDER, Daemon, Panel, Recording, Sandbox, config_text, cpu_ticks,
    decode_recording, decode_recording_text, event_name, proc_stat, process_state,
    split_frames)


def configuration_dump(serial_device='/dev/serio_raw0', uinput_device='/dev/uinput',
                       rightclick_enable=0, rightclick_duration=350, rightclick_range=10,
                       direction=0, psmouse=0, xmin=0, xmax=2047, ymin=0, ymax=2047):
    """The dump that -f and -c print after the banner line."""
    return ('\nConfiguration data:\n'
            '\tserial_device=%s\n\tuinput_device=%s\n\trightclick_enable=%d\n'
            '\trightclick_duration=%d\n\trightclick_range=%d\n\tdirection=%d\n\tpsmouse=%d\n'
            '\nCalibration data:\n'
            '\txmin=%d\n\txmax=%d\n\tymin=%d\n\tymax=%d\n\n'
            % (serial_device, uinput_device, rightclick_enable, rightclick_duration,
               rightclick_range, direction, psmouse, xmin, xmax, ymin, ymax))


# --- process inspection ------------------------------------------------------

def session_id(pid):
    return int(proc_stat(pid)[5])


def process_umask(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('Umask:'):
                return int(line.split()[1], 8)
    raise AssertionError('no Umask line for %d' % pid)
