"""Shared pieces of the multi-process tests: vellumtide-node processes, each with a home
of its own (and, as root, a host name of its own through a private UTS namespace),
frames and messages spoken by hand."""

import base64
import ctypes
import hashlib
import hmac
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

SKIP = 77
PR_SET_PDEATHSIG = 1


def own_session():
    """Popen's preexec_fn for a node that a test may pause: a session of its own, and the
    end of the test's process ends it too.

    A paused (SIGSTOPped) node left in the test runner's process group is hung up by the
    kernel (SIGHUP, then SIGCONT) when that group loses its last parent in another group
    of the session while a member is stopped, as when the shell that started the tests
    in the background ends: the node then dies where the test expects it paused."""
    os.setsid()
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def check(condition, text):
    if not condition:
        raise AssertionError(text)


class Workspace:
    def __init__(self, node):
        self.node = node
        self.root = tempfile.mkdtemp(prefix="vt-swarm-")
        self.share = os.path.join(self.root, "share")
        os.mkdir(self.share)
        self.secret = "correct horse battery"
        self.secret_file = self.write_secret("secret", self.secret)
        self.processes = []

    def write_secret(self, name, secret):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(secret + "\n")
        os.chmod(path, 0o600)
        return path

    def home(self, name):
        home = os.path.join(self.root, "home-" + name)
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ)
        env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                   XDG_STATE_HOME=home + "/.local/state", XDG_CACHE_HOME=home + "/.cache")
        return home, env

    def log(self, name):
        path = os.path.join(self.root, "home-" + name, ".local/state/pelmar/vellumtide.log")
        try:
            with open(path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start_client(self, name, hostname=None, secret_file=None, grant=None):
        _, env = self.home(name)
        args = [self.node, "--role", "client", "--secret-file", secret_file or self.secret_file,
                "--grant", grant or self.share]
        if os.geteuid() == 0 and shutil.which("unshare"):
            script = 'hostname "$0" && exec "$@"'
            args = ["unshare", "--uts", "sh", "-c", script, hostname or name] + args
        proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                preexec_fn=own_session)
        self.processes.append(proc)
        line = read_line(proc, 10)
        if not line.startswith("listening on port "):
            raise AssertionError("client %s did not start: %r %s" % (name, line, proc.stderr.read()))
        proc.port = int(line.split()[-1])
        proc.name = name
        return proc

    def controller_args(self, ports, extra=(), secret_file=None):
        """A controller's command line: small runs on the share, with the clients at `ports` on loopback."""
        args = [self.node, "--role", "controller", "--secret-file", secret_file or self.secret_file,
                "--location", self.share, "--chunk", "64K", "--bytes-per-cycle", "2MB", "--queue-depth", "2"]
        for port in ports:
            args += ["--connect", "127.0.0.1:%d" % port]
        return args + list(extra)

    def run_controller(self, name, ports, extra=(), timeout=60, secret_file=None):
        _, env = self.home(name)
        return subprocess.run(self.controller_args(ports, extra, secret_file), env=env, capture_output=True, text=True,
                              timeout=timeout + 30)

    def start_controller(self, name, ports, extra=()):
        _, env = self.home(name)
        proc = subprocess.Popen(self.controller_args(ports, extra), env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.processes.append(proc)
        return proc

    def start_controller_toward_stranger(self, name, extra=()):
        """A controller `name` whose one client is a listener on loopback that the test speaks
        for. Returns the controller, the listener, the accepted connection and the challenge
        the controller sent first; the caller closes the listener when it is done."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        controller = self.start_controller(name, [listener.getsockname()[1]], extra)
        listener.settimeout(10)
        conn, _ = listener.accept()
        kind, challenge = read_frame(conn)
        check(kind == "authChallenge", "no challenge from the controller")
        return controller, listener, conn, challenge

    def check_honest_run(self, name, client):
        """`client` still takes, and completes, the run of an honest controller `name`."""
        proc = self.run_controller(name, [client.port], ["--timeout", "30"])
        check(proc.returncode == 0, "honest run failed: %s %s" % (proc.stdout[-2000:], proc.stderr))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        for proc in self.processes:
            if proc.poll() is None:
                try:
                    os.kill(proc.pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def read_line(proc, timeout):
    """The process's next line of output, or "" when none comes within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            return proc.stdout.readline().strip()
        if proc.poll() is not None:
            break
    return ""


def wait_for(predicate, timeout, step=0.05):
    """The predicate's first true value within `timeout` seconds, else its last answer."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def in_order(text, needles):
    """True when every needle occurs in the text, each after the previous one."""
    position = 0
    for needle in needles:
        found = text.find(needle, position)
        if found < 0:
            return False, needle
        position = found + len(needle)
    return True, None


# --- the wire, by hand ------------------------------------------------------

def frame(body):
    return struct.pack(">I", len(body)) + body


def message(kind, payload=None):
    data = b"" if payload is None else json.dumps(payload, separators=(",", ":")).encode()
    envelope = {"type": kind, "payload": base64.b64encode(data).decode(),
                "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
    return frame(json.dumps(envelope).encode())


def read_frame(sock, timeout=5):
    sock.settimeout(timeout)
    header = recv_exact(sock, 4)
    if header is None:
        return None
    (length,) = struct.unpack(">I", header)
    body = recv_exact(sock, length)
    if body is None:
        return None
    envelope = json.loads(body)
    payload = base64.b64decode(envelope["payload"]) if envelope["payload"] else b""
    return envelope["type"], (json.loads(payload) if payload else None)


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def endpoint(address):
    """One end of a connection as the proofs name it: "address:port", an IPv4-mapped
    address as IPv4, IPv6 without its zone."""
    host, port = address[0], address[1]
    host = host.split("%")[0]
    if host.startswith("::ffff:") and "." in host:
        host = host[len("::ffff:"):]
    return "%s:%d" % (host, port)


def bound_proof(role, secret, nonce, client_nonce, controller_end, client_end):
    text = "\n".join([role, nonce, client_nonce, controller_end, client_end])
    return hmac.new(secret.encode(), text.encode(), hashlib.sha256).hexdigest()


def client_answer(sock, nonce, secret, hostname, client_nonce):
    """The authResponse an honest client sends on the connection `sock` accepted from
    a controller, and the proof the controller must send back."""
    controller_end, client_end = endpoint(sock.getpeername()), endpoint(sock.getsockname())
    answer = {"proof": bound_proof("client", secret, nonce, client_nonce, controller_end, client_end),
              "hostname": hostname, "clientTime": time.time(), "clientNonce": client_nonce,
              "controllerEndpoint": controller_end, "clientEndpoint": client_end}
    return answer, bound_proof("controller", secret, nonce, client_nonce, controller_end, client_end)


def closed_by_peer(sock, timeout):
    """True when the peer closes the connection within the time-out."""
    sock.settimeout(timeout)
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False
