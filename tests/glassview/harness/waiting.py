"""Waiting for effects, with time-outs that grow in the sanitizer build."""

import os
import time

SANITIZED = os.environ.get('TT_SANITIZE', '0') not in ('0', '', 'OFF', 'FALSE')
TIMEOUT = 60 if SANITIZED else 30


def wait_until(predicate, timeout=None, interval=0.05, what='condition'):
    deadline = time.monotonic() + (timeout or TIMEOUT)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for %s' % what)
        time.sleep(interval)
