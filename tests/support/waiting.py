"""Bounded waiting for tests, and the run's timeout scale."""
import os
import time


def timeout_scale():
    """How much longer than usual this run may take (SWIPEHOST_TIMEOUT_SCALE, at least 1):
    a sanitizer build runs several times slower."""
    try:
        return max(1.0, float(os.environ.get("SWIPEHOST_TIMEOUT_SCALE", "1")))
    except ValueError:
        return 1.0


def scaled(seconds):
    return seconds * timeout_scale()


def wait_until(predicate, timeout, step=0.01):
    """Calls predicate until it returns a true value or timeout seconds (scaled) have passed,
    and returns its last value: the caller asserts on it. The pause between calls grows from
    step to 0.1 s (or stays at a longer step), so a long wait does not spin."""
    deadline = time.monotonic() + scaled(timeout)
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(min(step, max(0.0, deadline - time.monotonic())))
        step = min(step * 2, max(step, 0.1))
