"""The fault matrix's laboratory: real vellumtide-node processes, each with a home and
a host name of its own, on a location that is a real ext4 file system on a loop device
read and written at a fixed rate (a blkio cgroup per process), all inside a mount
namespace of the test's own; network namespaces joined by veth pairs; a dbus-daemon
and an avahi-daemon per namespace. Everything is named with the test's PID and
removed at the end."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The node processes' common helpers live with the multi-process tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "multiclient"))
from swarm_support import SKIP, check, own_session, read_line, wait_for  # the fault matrix takes them from here too

MiB = 1024 * 1024
BLKIO = "/sys/fs/cgroup/blkio"
PID = os.getpid()
# Another instance's test folder, made just now (its run still going on).
FOREIGN_FOLDER = "Vellumtide_Test_Data_1000000000"


class Skip(Exception):
    pass


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kw)


def enter_private_mounts(argv):
    """Re-runs this script in a mount namespace of its own (mounts made by the test
    vanish with it, and the machine's mount table never sees them). Root only."""
    if os.geteuid() != 0:
        raise Skip("the fault matrix needs root (mounts, namespaces, cgroups)")
    for tool in ("unshare", "losetup", "mkfs.ext4", "ip"):
        if not shutil.which(tool):
            raise Skip(tool + " is not installed")
    # unshare execs in place: the re-run script has this very pid.
    if os.environ.get("VT_FAULT_PRIVATE_MOUNTS") == str(os.getpid()):
        return
    env = dict(os.environ, VT_FAULT_PRIVATE_MOUNTS=str(os.getpid()))
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--", *argv], env)


class Node:
    def __init__(self, lab, name, proc):
        self.lab, self.name, self.proc = lab, name, proc
        self.pid = proc.pid
        self.port = None

    def log(self):
        return self.lab.log(self.name)

    def wait_log(self, text, timeout):
        """The monotonic time at which the text appeared in the log, or None. Log
        lines carry whole seconds only, so the time is the moment it was seen."""
        found = wait_for(lambda: text in self.log(), timeout, 0.02)
        return time.monotonic() if found else None

    def err(self):
        return self.lab.text(self.name + ".err")

    def alive(self):
        return self.proc.poll() is None

    def path(self, path):
        """The path as this process sees it (its own mount namespace)."""
        return "/proc/%d/root%s" % (self.pid, path)

    def fds(self):
        """The targets of the process's open descriptors."""
        targets = []
        base = "/proc/%d/fd" % self.pid
        for fd in os.listdir(base):
            try:
                targets.append(os.readlink(os.path.join(base, fd)))
            except FileNotFoundError:
                pass
        return targets

    def sockets(self):
        return sum(1 for t in self.fds() if t.startswith("socket:"))


class Lab:
    def __init__(self, node, tag):
        self.node = node
        self.tag = tag
        self.root = tempfile.mkdtemp(prefix="vt-fault-%s-" % tag)
        self.share = os.path.join(self.root, "share")
        os.mkdir(self.share)
        self.secret_file = os.path.join(self.root, "secret")
        with open(self.secret_file, "w") as f:
            f.write("fault matrix secret\n")
        os.chmod(self.secret_file, 0o600)
        self.nodes = []
        self.daemons = []
        self.namespaces = []
        self.cgroups = []
        self.devices = []          # (major, minor) of the loop devices that get a rate
        self.loops = []            # backing images, to prove their loop devices went away
        self.foreign = {}          # path -> content of what is not ours

    # --- storage ---------------------------------------------------------------

    def loop_filesystem(self, name, size_mb):
        """A fresh ext4 on a loop device; returns its device path. The device detaches
        itself once its last mount is gone."""
        image = os.path.join(self.root, name + ".img")
        with open(image, "wb") as f:
            f.truncate(size_mb * MiB)
        run("mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image)
        device = run("losetup", "--find", "--show", image).stdout.strip()
        st = os.stat(device)
        self.devices.append((os.major(st.st_rdev), os.minor(st.st_rdev)))
        self.loops.append(image)
        return device

    def mount_location(self, size_mb=256):
        """The shared location: ext4 on a loop device mounted on the share folder."""
        device = self.loop_filesystem("location", size_mb)
        run("mount", device, self.share)
        run("losetup", "--detach", device)   # autoclear: freed with the last unmount
        os.chmod(self.share, 0o777)
        self.plant_foreign()

    def plant_foreign(self):
        """Other people's things on the location: a file, and a test folder of another
        instance still in use (just written), which no clean-up may take."""
        self.foreign = {os.path.join(self.share, "colleague-notes.txt"): b"not ours\n",
                        os.path.join(self.share, FOREIGN_FOLDER, "streaming_write_initial_0.dat"): b"\0" * 1024}
        for path, content in self.foreign.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)

    def foreign_touched(self):
        """The planted things that are gone or changed."""
        touched = []
        for path, content in self.foreign.items():
            try:
                with open(path, "rb") as f:
                    if f.read() != content:
                        touched.append(path)
            except OSError:
                touched.append(path)
        return touched

    def loop_devices_left(self):
        out = subprocess.run(["losetup", "--list", "--noheadings", "--output", "BACK-FILE"],
                             capture_output=True, text=True).stdout
        return [line.strip() for line in out.splitlines() if line.strip().startswith(self.root)]

    # --- processes ---------------------------------------------------------------

    def env(self, name, bus=None):
        home = os.path.join(self.root, "home-" + name)
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ)
        env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                   XDG_STATE_HOME=home + "/.local/state", XDG_CACHE_HOME=home + "/.cache",
                   # No bus unless a scenario gives one: nothing is published anywhere.
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + (bus or os.path.join(self.root, "no-bus")))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def log(self, name):
        path = os.path.join(self.root, "home-" + name, ".local/state/pelmar/vellumtide.log")
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def rate_group(self, name, bytes_per_second):
        """A blkio cgroup that reads and writes every loop device of the lab at the rate."""
        if not os.path.isdir(BLKIO):
            raise Skip("no blkio cgroup controller to pace the location")
        group = os.path.join(BLKIO, "vt-fault-%d-%s" % (PID, name))
        os.mkdir(group)
        self.cgroups.append(group)
        for major, minor in self.devices:
            for knob in ("blkio.throttle.write_bps_device", "blkio.throttle.read_bps_device"):
                with open(os.path.join(group, knob), "w") as f:
                    f.write("%d:%d %d\n" % (major, minor, bytes_per_second))
        return group

    def spawn(self, name, args, netns=None, rate=None, bus=None, setup=""):
        """Starts a node under its own host name (a UTS namespace), in a network
        namespace when given, after the shell commands of `setup` (run in a mount
        namespace of the node's own when given). Every wrapper execs in place, so the
        pid is the node's."""
        group = self.rate_group(name, rate) if rate else None

        def prepare():
            own_session()
            if group:
                with open(os.path.join(group, "cgroup.procs"), "w") as f:
                    f.write(str(os.getpid()))

        prefix = ["ip", "netns", "exec", netns] if netns else []
        unshare = ["unshare", "--uts"] + (["--mount", "--propagation", "private"] if setup else [])
        script = 'hostname "$0" && %s exec "$@"' % ((setup + " && ") if setup else "")
        argv = prefix + unshare + ["sh", "-c", script, name] + list(args)
        # stderr goes to a file: nobody drains a pipe while a scenario waits.
        with open(os.path.join(self.root, name + ".err"), "w") as err:
            proc = subprocess.Popen(argv, env=self.env(name, bus), stdout=subprocess.PIPE, stderr=err,
                                    text=True, preexec_fn=prepare)
        node = Node(self, name, proc)
        self.nodes.append(node)
        return node

    def start_client(self, name, **kw):
        grant = kw.pop("grant", None) or self.share
        node = self.spawn(name, [self.node, "--role", "client", "--secret-file", self.secret_file,
                                 "--grant", grant], **kw)
        line = read_line(node.proc, 20)
        if not line.startswith("listening on port "):
            node.proc.kill()
            raise AssertionError("client %s did not start: %r %s" % (name, line, node.err()))
        node.port = int(line.split()[-1])
        return node

    def start_controller(self, name, targets, run_args, timeout=120, **kw):
        args = [self.node, "--role", "controller", "--secret-file", self.secret_file, "--location", self.share,
                "--timeout", str(timeout)] + list(run_args)
        for target in targets:
            args += ["--connect", target]
        return self.spawn(name, args, **kw)

    # --- namespaces ----------------------------------------------------------------

    def netns(self, name):
        ns = "vtf-%s-%d" % (name, PID)
        run("ip", "netns", "add", ns)
        self.namespaces.append(ns)
        run("ip", "-n", ns, "link", "set", "lo", "up")
        return ns

    def veth(self, ns_a, ns_b, suffix):
        """A veth pair between two namespaces, up, with multicast; returns the two
        interface names."""
        a, b = ("vtf%s%da" % (suffix, PID))[:15], ("vtf%s%db" % (suffix, PID))[:15]
        run("ip", "link", "add", a, "type", "veth", "peer", "name", b)
        run("ip", "link", "set", a, "netns", ns_a)
        run("ip", "link", "set", b, "netns", ns_b)
        run("ip", "-n", ns_a, "link", "set", a, "up", "multicast", "on")
        run("ip", "-n", ns_b, "link", "set", b, "up", "multicast", "on")
        return a, b

    def daemon(self, args, log_name, **kw):
        out = open(os.path.join(self.root, log_name), "a")
        proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, start_new_session=True, **kw)
        out.close()
        self.daemons.append(proc)
        return proc

    def system_bus(self, side, ns):
        """A private system bus inside the namespace; returns its socket path."""
        folder = os.path.join(self.root, side)
        os.makedirs(folder, exist_ok=True)
        bus = os.path.join(folder, "bus")
        with open(os.path.join(folder, "bus.conf"), "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
""" % bus)
        self.daemon(["ip", "netns", "exec", ns, "dbus-daemon", "--config-file=" + os.path.join(folder, "bus.conf"),
                     "--nofork", "--nopidfile"], side + "-dbus.log")
        check(wait_for(lambda: os.path.exists(bus), 5), "the bus of %s did not start" % side)
        return bus

    def avahi(self, side, ns, iface, host, bus, ipv4=True, ipv6=False):
        """An avahi-daemon confined to the interface, on the namespace's bus, with a
        /run of its own (a tmpfs in a mount namespace of its own)."""
        if not shutil.which("avahi-daemon") or not shutil.which("dbus-daemon"):
            raise Skip("avahi-daemon and dbus-daemon are needed")
        conf = os.path.join(self.root, side, "avahi.conf")
        with open(conf, "w") as f:
            f.write("[server]\nhost-name=%s\nuse-ipv4=%s\nuse-ipv6=%s\nallow-interfaces=%s\nenable-dbus=yes\n"
                    "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n[wide-area]\nenable-wide-area=no\n"
                    "[publish]\npublish-hinfo=no\npublish-workstation=no\n"
                    % (host, "yes" if ipv4 else "no", "yes" if ipv6 else "no", iface))
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + bus)
        proc = self.daemon(["ip", "netns", "exec", ns, "unshare", "--mount", "--propagation", "private", "sh", "-c",
                            'mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && '
                            'exec avahi-daemon -f "$0" --no-drop-root --no-chroot --no-rlimits', conf],
                           side + "-avahi.log", env=env)
        check(wait_for(lambda: "Server startup complete" in self.text(side + "-avahi.log"), 10),
              "avahi-daemon of %s did not start: %s" % (side, self.text(side + "-avahi.log")[-500:]))
        return proc

    def text(self, name):
        try:
            with open(os.path.join(self.root, name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # --- end -------------------------------------------------------------------------

    def stop(self):
        """Ends every process the lab started (nodes first, then daemons)."""
        for node in self.nodes:
            if node.alive():
                try:
                    os.kill(node.pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
                node.proc.terminate()
                try:
                    node.proc.wait(10)
                except subprocess.TimeoutExpired:
                    node.proc.kill()
                    node.proc.wait()
        for proc in self.daemons:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def sanitizer_reports(self):
        """The nodes' sanitizer reports (a checked build's nodes report at their first
        finding and, for leaks, at exit)."""
        marks = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
        return {n.name: n.err()[-3000:] for n in self.nodes if any(m in n.err() for m in marks)}

    def close(self):
        self.stop()
        for ns in self.namespaces:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        for group in self.cgroups:
            try:
                os.rmdir(group)
            except OSError:
                pass
        subprocess.run(["umount", "-l", self.share], capture_output=True)

    def leftovers(self):
        """What the lab's own end failed to remove: namespaces, cgroups, loop devices."""
        names = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
        left = [ns for ns in self.namespaces if ns in names]
        left += [g for g in self.cgroups if os.path.isdir(g)]
        if not wait_for(lambda: not self.loop_devices_left(), 10):
            left += self.loop_devices_left()
        return left

    def remove(self):
        if os.environ.get("VT_KEEP_FAULTS"):
            print("kept", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def test_folders(path):
    try:
        return sorted(n for n in os.listdir(path) if n.startswith("Vellumtide_Test_Data") and n != FOREIGN_FOLDER)
    except FileNotFoundError:
        return []


def created_folder(node):
    """The test folder the node's engine created last (from its log)."""
    found = re.findall(r"Created test directory: (\S+)", node.log())
    return found[-1] if found else None
