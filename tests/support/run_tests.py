"""Runs unittest tests for ctest: python3 run_tests.py NAME... (modules, classes or tests,
loaded from the working directory).

Exit code 0 when everything ran and passed, 1 on any failure or error, and 77 (the e2e
tests' SKIP_RETURN_CODE) when nothing failed but something was skipped, so that ctest
shows the test as skipped instead of passed. With CI=true a skip is a failure: there
everything the tests need is installed by scripts/install-deps.sh --test.
"""
import os
import sys
import unittest

SKIPPED = 77


def in_ci():
    return os.environ.get("CI", "").lower() in ("1", "true", "yes")


def main(names):
    sys.path.insert(0, os.getcwd())
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.stdout.flush()
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        for test, why in result.skipped:
            print("SKIPPED %s: %s" % (test, why))
        if in_ci():
            print("a skip is a failure in CI", flush=True)
            return 1
        sys.stdout.flush()
        return SKIPPED
    if result.testsRun == 0:
        print("no tests ran", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
