"""A small Linux VM under qemu for the tests that need a kernel this machine does not
give them (/dev/uinput): Debian's own kernel, a busybox initramfs and one program under
test, with its output on the second serial port.

The kernel comes from the linux-image-amd64 package, fetched with apt-get download and
unpacked, not installed; the uncompressed image and the two modules are kept in a cache
outside the build (SWIPEHOST_VM_CACHE, else ~/.cache/swipehost-vm) so that later runs
neither fetch nor decompress again. qemu runs with software emulation (-accel tcg):
the KVM device of a container may open and then fail."""
import glob
import lzma
import os
import shutil
import subprocess
import tempfile

MODULES = ("kernel/drivers/input/evdev.ko", "kernel/drivers/input/misc/uinput.ko")


def cache_root():
    root = os.environ.get("SWIPEHOST_VM_CACHE")
    if not root:
        base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
        root = os.path.join(base, "swipehost-vm")
    return root


def missing():
    """Why a VM cannot be run here, or None."""
    for tool in ("qemu-system-x86_64", "apt-get", "dpkg-deb"):
        if not shutil.which(tool):
            return tool + " is not installed"
    if not os.path.exists("/bin/busybox"):
        return "busybox-static is not installed"
    return None


def kernel_package():
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Depends: linux-image-"):
            return line.split()[1]
    raise RuntimeError("apt-cache names no kernel for linux-image-amd64:\n" + out)


def uncompressed(bzimage):
    """The vmlinux inside a bzImage compressed with xz (Debian's choice)."""
    with open(bzimage, "rb") as f:
        data = f.read()
    at = data.find(b"\xfd7zXZ\x00")
    if at < 0:
        raise RuntimeError("no xz stream in " + bzimage)
    return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[at:])


def kernel():
    """The cache folder with vmlinux and the modules, fetched and unpacked on first use."""
    package = kernel_package()
    folder = os.path.join(cache_root(), package)
    if os.path.exists(os.path.join(folder, "complete")):
        return folder
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=folder) as work:
        os.chmod(work, 0o777)  # apt's download user writes here
        subprocess.run(["apt-get", "download", "-q", package], cwd=work, check=True, capture_output=True)
        deb = glob.glob(os.path.join(work, "*.deb"))[0]
        tree = os.path.join(work, "tree")
        os.mkdir(tree)
        tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", tree, "--wildcards", "./boot/vmlinuz-*", "./lib/modules/*/kernel/drivers/input/*"],
                       stdin=tar.stdout, check=True)
        tar.wait()
        vmlinuz = glob.glob(os.path.join(tree, "boot", "vmlinuz-*"))[0]
        with open(os.path.join(folder, "vmlinux"), "wb") as f:
            f.write(uncompressed(vmlinuz))
        modules = glob.glob(os.path.join(tree, "lib", "modules", "*"))[0]
        for m in MODULES:
            shutil.copy(os.path.join(modules, m), os.path.join(folder, os.path.basename(m)))
    open(os.path.join(folder, "complete"), "w").close()
    return folder


def cpio(entries):
    """A newc archive of (path, mode, bytes) entries; directories have bytes None."""
    out = bytearray()
    ino = 1
    for path, mode, data in list(entries) + [("TRAILER!!!", 0, b"")]:
        data = data or b""
        name = path.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0]
        out += b"070701" + b"".join(b"%08X" % v for v in fields) + name
        out += b"\0" * (-len(out) % 4)
        out += data
        out += b"\0" * (-len(out) % 4)
        ino += 1
    return bytes(out)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files(*paths):
    """Entries for host files at the same paths in the VM, with their folders and the
    shared libraries (and the loader) the programs among them need. Symbolic links are
    kept as links, with their targets."""
    entries, seen = [], set()

    def add_dirs(path):
        parts = path.strip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in seen:
                seen.add(d)
                entries.append((d, 0o40755, None))

    def add(path):
        rel = path.lstrip("/")
        if rel in seen:
            return
        add_dirs(path)
        seen.add(rel)
        if os.path.islink(path):
            target = os.readlink(path)
            entries.append((rel, 0o120777, target.encode()))
            add(os.path.normpath(os.path.join(os.path.dirname(path), target)))
            return
        if os.path.isdir(path):
            entries.append((rel, 0o40755, None))
            for name in sorted(os.listdir(path)):
                add(os.path.join(path, name))
            return
        mode = os.stat(path).st_mode & 0o777
        entries.append((rel, 0o100000 | mode, read(path)))
        if mode & 0o111 or ".so" in os.path.basename(path):
            out = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
            for line in out.splitlines():
                words = line.split()
                lib = words[2] if len(words) > 2 and words[1] == "=>" else words[0] if words else ""
                if lib.startswith("/"):
                    add(lib)

    for p in paths:
        add(p)
    return entries


BASE_INIT = b"""#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox insmod /evdev.ko
/bin/busybox insmod /uinput.ko
"""


def boot(entries, script, timeout=120, memory=256):
    """Boots the VM with busybox, the two modules, the given entries (in a second
    archive) and an init that runs script after the base set-up; whatever the script
    writes to /dev/ttyS1 is returned with the console log."""
    folder = kernel()
    with tempfile.TemporaryDirectory(prefix="swipehost-vm-") as work:
        init = BASE_INIT + script + b"\n/bin/busybox poweroff -f\n"
        base = cpio([("bin", 0o40755, None), ("proc", 0o40755, None), ("sys", 0o40755, None),
                     ("dev", 0o40755, None), ("bin/busybox", 0o100755, read("/bin/busybox")),
                     ("init", 0o100755, init),
                     ("evdev.ko", 0o100644, read(os.path.join(folder, "evdev.ko"))),
                     ("uinput.ko", 0o100644, read(os.path.join(folder, "uinput.ko")))])
        initrd = os.path.join(work, "initrd")
        with open(initrd, "wb") as f:
            f.write(base + cpio(entries))
        console, results = os.path.join(work, "console"), os.path.join(work, "results")
        subprocess.run(["qemu-system-x86_64", "-accel", "tcg", "-m", str(memory), "-nodefaults", "-display", "none",
                        "-no-reboot", "-kernel", os.path.join(folder, "vmlinux"), "-initrd", initrd,
                        "-append", "console=ttyS0 panic=-1 rdinit=/init",
                        "-serial", "file:" + console, "-serial", "file:" + results],
                       check=True, timeout=timeout, stdin=subprocess.DEVNULL, capture_output=True)
        return read(results).decode(errors="replace"), read(console).decode(errors="replace")


def run(program, timeout=120):
    """Boots the VM with program as /check; returns (its output, the console log). The
    program rides as a second archive after the first."""
    return boot([("check", 0o100755, read(program))],
                b"/check > /dev/ttyS1 2>&1\necho \"exit $?\" > /dev/ttyS1", timeout)
