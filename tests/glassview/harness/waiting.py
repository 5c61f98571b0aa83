"""Waiting as the shared bed (tests/testbed) does it, at the pace that suits
the predicates here: most of them run an X client (xdotool, xwininfo, xwd)."""

import testbed

SANITIZED = testbed.SANITIZED
# Time-outs are given before scaling, as in testbed; TIMEOUT is scaled.
BASE_TIMEOUT = 30
TIMEOUT = testbed.scaled(BASE_TIMEOUT)


def wait_until(predicate, timeout=None, interval=0.05, what='condition'):
    return testbed.wait_until(predicate, BASE_TIMEOUT if timeout is None else timeout,
                              what=what, interval=interval)
