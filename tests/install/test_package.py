"""The Debian package from scripts/package.sh: its name and fields, lintian's verdict, the
files it holds and where, the program run from the unpacked files, and an install and
removal in a throwaway root with its own dpkg database (never the machine's own). And
`cmake --install` of the build under a prefix of the test's own."""
import glob
import gzip
import os
import re
import subprocess
import tempfile
import unittest

from support import BUILD, SOURCE, main_or_skip


def version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(swipehost VERSION ([0-9.]+)", f.read()).group(1)


def dpkg(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=300, **kw)


def expected_files(prefix="usr/"):
    files = {
        "bin/swipehost",
        "share/man/man1/swipehost.1.gz",
        "lib/systemd/user/swipehost.service",
        "share/applications/swipehost.desktop",
        "share/doc/swipehost/copyright",
        "share/doc/swipehost/changelog.gz",
        "share/doc/swipehost/swipehost.conf.example",
    }
    if glob.glob(os.path.join(SOURCE, "input", "backend_uinput*.cpp")):
        files.add("lib/udev/rules.d/70-swipehost-uinput.rules")
    return {prefix + f for f in files}


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="swipehost-deb-")
        build = os.path.join(cls.tmp.name, "build")
        r = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "package.sh")], capture_output=True, text=True,
                           timeout=1200, env=dict(os.environ, BUILD_DIR=build))
        if r.returncode != 0:
            raise AssertionError("package.sh failed:\n" + r.stdout + r.stderr)
        cls.deb = r.stdout.strip().splitlines()[-1].split("built: ", 1)[1]
        cls.arch = dpkg("dpkg", "--print-architecture").stdout.strip()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_name_and_fields(self):
        self.assertEqual(os.path.basename(self.deb), "swipehost_%s_%s.deb" % (version(), self.arch))
        fields = dpkg("dpkg-deb", "-f", self.deb, "Package", "Version", "Architecture", "Depends", "Maintainer").stdout
        self.assertIn("Package: swipehost\n", fields)
        self.assertIn("Version: %s\n" % version(), fields)
        self.assertIn("Architecture: %s\n" % self.arch, fields)
        depends = re.search(r"Depends: (.*)", fields).group(1)
        # Found from the program's shared libraries, with their versions.
        for lib in ("libc6 (>=", "libssl3 (>=", "libstdc++6 (>="):
            self.assertIn(lib, depends)

    def test_lintian_finds_no_errors(self):
        r = dpkg("lintian", "--fail-on", "error", self.deb)
        errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual((r.returncode, errors), (0, []), r.stdout + r.stderr)

    def test_files_are_where_the_package_says(self):
        listing = dpkg("dpkg-deb", "-c", self.deb).stdout.splitlines()
        files = {}
        for line in listing:
            mode, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path[2:]] = mode
            else:
                self.assertEqual(mode, "drwxr-xr-x", line)
        self.assertEqual(set(files), expected_files())
        for path, mode in files.items():
            self.assertEqual(mode, "-rwxr-xr-x" if path == "usr/bin/swipehost" else "-rw-r--r--", path)

    def test_unpacked_program_runs_and_its_files_read_well(self):
        with tempfile.TemporaryDirectory() as d:
            dpkg("dpkg-deb", "-x", self.deb, d).check_returncode()
            program = os.path.join(d, "usr/bin/swipehost")
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            env["HOME"] = d
            r = subprocess.run([program, "--version"], capture_output=True, timeout=30, env=env, cwd=d)
            self.assertEqual((r.returncode, r.stdout), (0, b"swipehost %s\n" % version().encode()))
            r = subprocess.run([program, "--help"], capture_output=True, timeout=30, env=env, cwd=d)
            self.assertEqual(r.returncode, 0)
            self.assertTrue(r.stdout.startswith(b"usage: swipehost [options]\n"))
            self.assertIn(b"--port", r.stdout)

            with gzip.open(os.path.join(d, "usr/share/man/man1/swipehost.1.gz"), "rt") as f:
                page = f.read()
            self.assertTrue(page.startswith(".TH SWIPEHOST 1"))
            self.assertIn('"swipehost %s"' % version(), page)
            with open(os.path.join(d, "usr/lib/systemd/user/swipehost.service")) as f:
                self.assertRegex(f.read(), r"(?m)^ExecStart=/usr/bin/swipehost$")
            r = dpkg("desktop-file-validate", os.path.join(d, "usr/share/applications/swipehost.desktop"))
            self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_install_and_remove_in_a_throwaway_root(self):
        with tempfile.TemporaryDirectory() as d:
            root = os.path.join(d, "root")
            admin = os.path.join(d, "admin")
            for sub in ("updates", "info"):
                os.makedirs(os.path.join(admin, sub))
            for name in ("status", "available"):
                open(os.path.join(admin, name), "w").close()
            os.mkdir(root)
            base = ["dpkg", "--root=" + root, "--admindir=" + admin]
            if os.geteuid() != 0:
                base.append("--force-not-root")
            # The throwaway database has none of the libraries: their absence is forced.
            r = dpkg(*base, "--force-depends", "-i", self.deb)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("Status: install ok installed", dpkg(*base, "-s", "swipehost").stdout)
            installed = {os.path.relpath(os.path.join(w, f), root) for w, _, fs in os.walk(root) for f in fs}
            self.assertEqual(installed, expected_files())
            listed = set(dpkg(*base, "-L", "swipehost").stdout.split())
            self.assertTrue({"/" + f for f in expected_files()} <= listed)
            r = subprocess.run([os.path.join(root, "usr/bin/swipehost"), "--version"], capture_output=True, timeout=30)
            self.assertEqual(r.stdout, b"swipehost %s\n" % version().encode())

            r = dpkg(*base, "-r", "swipehost")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            left = [os.path.join(w, x) for w, ds, fs in os.walk(root) for x in ds + fs]
            self.assertEqual(left, [])
            self.assertNotIn("install ok installed", dpkg(*base, "-s", "swipehost").stdout)


class CmakeInstall(unittest.TestCase):
    def test_installs_the_same_files_under_any_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            r = dpkg("cmake", "--install", BUILD, "--prefix", prefix)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            installed = {os.path.relpath(os.path.join(w, f), prefix) for w, _, fs in os.walk(prefix) for f in fs}
            self.assertEqual(installed, expected_files(prefix=""))
            r = subprocess.run([os.path.join(prefix, "bin/swipehost"), "--version"], capture_output=True, timeout=30)
            self.assertEqual(r.stdout, b"swipehost %s\n" % version().encode())


if __name__ == "__main__":
    main_or_skip(unittest.main, tools=("dpkg-deb", "dpkg-shlibdeps", "lintian", "desktop-file-validate", "cmake"))
