"""The uinput backend in a real kernel: inside a small VM, the backend makes its devices
and a reader on their event nodes checks the exact event stream."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import vm  # noqa: E402

CHECK = os.environ.get("SWIPEHOST_UINPUT_VM_CHECK", "")
WHY_NOT = vm.missing() or (None if CHECK and os.path.exists(CHECK) else "the VM check program was not built")
if WHY_NOT and os.environ.get("CI") == "true":
    raise SystemExit("vm_uinput cannot run on CI: " + WHY_NOT)


@unittest.skipIf(WHY_NOT, WHY_NOT)
class UinputInAVm(unittest.TestCase):
    def test_event_stream(self):
        out, console = vm.run(CHECK)
        lines = out.replace("\r", "").splitlines()
        self.assertIn("done", lines, "the check did not finish; console:\n" + console[-3000:] + "\noutput:\n" + out)
        failed = [l for l in lines if l.startswith("FAIL")]
        self.assertEqual(failed, [], out)
        self.assertEqual(sorted(l for l in lines if l.startswith("ok ")),
                         ["ok buttons", "ok close", "ok keys", "ok motion", "ok wheels"])
        self.assertIn("exit 0", lines, out)


if __name__ == "__main__":
    unittest.main()
