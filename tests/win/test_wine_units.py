"""The Win32 layer's GoogleTest suite under Wine."""
from wine_env import *  # noqa: F401,F403  the shared Wine fixture and its helpers
import wine_env


def setUpModule():
    wine_env.setup()


def tearDownModule():
    wine_env.teardown()


class PlatformUnits(unittest.TestCase):
    """The Win32 layer's GoogleTest suite, in a Wine console so that it has a console
    input buffer of its own."""

    def test_the_win32_layer_passes_its_unit_tests(self):
        report = os.path.join(work.name, "units.xml")
        if os.path.exists(report):
            os.remove(report)
        r = run_logged(["wineconsole", UNITS, "--gtest_output=xml:units.xml",
                        "--gtest_filter=-" + ":".join(UNITS_LEFT_OUT)], 300, cwd=work.name)
        self.assertTrue(os.path.exists(report), "the unit tests wrote no report (exit code %d)" % r.returncode)
        root = ET.parse(report).getroot()
        failed = ["%s.%s: %s" % (case.get("classname"), case.get("name"), f.get("message"))
                  for case in root.iter("testcase") for f in case.findall("failure")]
        self.assertEqual(failed, [])
        self.assertGreater(int(root.get("tests")), 0)
        self.assertEqual(r.returncode, 0)
