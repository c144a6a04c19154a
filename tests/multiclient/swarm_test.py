#!/usr/bin/env python3
"""A controller and three clients as separate vellumtide-node processes on loopback,
sharing one test folder: the usage of bad arguments, bad option values, Sync and Staggered runs, a wrong secret,
a duplicate host, "No pending challenge", and a paused client timed out by the controller's heartbeats."""

import json
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swarm_support import SKIP, Workspace, check, client_answer, closed_by_peer, in_order, message, read_frame, wait_for

CLIENT_ORDER = ["TolmClient: Sent auth response", "TolmClient: Authentication successful",
                "TolmClient: Received config", "verified, reported ready",
                "TolmClient: Starting test via PerformanceTestViewModel", "TolmClient: Final results sent to controller"]


def usage_names_every_option(ws):
    _, env = ws.home("usage")
    proc = subprocess.run([ws.node, "--no-such-option"], env=env, capture_output=True, text=True, timeout=30)
    check(proc.returncode == 2, "bad arguments exited %d" % proc.returncode)
    for option in ["--role", "--secret-file", "--location", "--connect", "--mode", "--grant", "--port", "--chunk",
                   "--queue-depth", "--bytes-per-cycle", "--cycles", "--write-only", "--read-only", "--cache-bypass",
                   "--sampling", "--timeout", "--discover"]:
        check(option in proc.stderr, "the usage leaves out %s: %s" % (option, proc.stderr))
    print("usage: ok")


def option_values_are_checked(ws):
    """A bad --timeout or --sampling is refused up front; a good --sampling is taken."""
    _, env = ws.home("values")
    for option, value in [("--timeout", "abc"), ("--timeout", "0"), ("--timeout", "-5"), ("--timeout", "1e10"),
                          ("--timeout", "nan"), ("--sampling", "0"), ("--sampling", "x"), ("--sampling", "inf")]:
        proc = subprocess.run(ws.controller_args([1], [option, value]), env=env, capture_output=True, text=True,
                              timeout=30)
        first = proc.stderr.splitlines()[0] if proc.stderr else ""
        check(proc.returncode == 2 and option in first,
              "%s %s: rc=%d, first line %r" % (option, value, proc.returncode, first))
    client = ws.start_client("client-sampling")
    proc = ws.run_controller("controller-sampling", [client.port], ["--sampling", "0.05", "--timeout", "60.5"])
    check(proc.returncode == 0, "a run with --sampling failed: rc=%d\n%s" % (proc.returncode, proc.stderr))
    check(json.loads(proc.stdout)["controller"]["success"], "the controller's run failed")
    print("option values: ok")


def coordinated_runs(ws):
    clients = [ws.start_client("client-%d" % i) for i in range(3)]
    ports = [c.port for c in clients]
    for mode in ("Sync", "Staggered"):
        name = "controller-" + mode
        proc = ws.run_controller(name, ports, ["--mode", mode, "--cycles", "1", "--bytes-per-cycle", "8MB"])
        check(proc.returncode == 0, "%s run failed: rc=%d\n%s\n%s" % (mode, proc.returncode, proc.stdout, proc.stderr))
        result = json.loads(proc.stdout)
        check(result["coordinatorState"] == "complete", result["coordinatorState"])
        check(result["controller"]["success"], "controller run failed")
        hosts = sorted(c["hostname"] for c in result["clients"])
        check(len(hosts) == 3 and all(c["success"] for c in result["clients"]), "client results: %s" % hosts)
        check(all(c["totalWriteBytes"] > 0 and "streamResults" in c for c in result["clients"]), "empty client results")
        check(sorted(result["offsets"]) == hosts and all(abs(v) < 1 for v in result["offsets"].values()),
              "offsets: %s" % result["offsets"])
        ok, missing = in_order(ws.log(name), [
            "TolmPeerManager: Sent auth challenge to", " authenticated", "TolmCoordinator: ",
            "All 4 clients ready, starting test in %s mode" % mode,
            "MultiClientTestManager: All clients ready — starting controller's local test",
            "TolmCoordinator: Final results from", "client results collected"])
        check(ok, "controller log of %s lacks, in order: %s" % (mode, missing))
        # Every instance wrote into the one folder without colliding, and cleaned up.
        check(wait_for(lambda: os.listdir(ws.share) == [], 10), "test folder left behind: %s" % os.listdir(ws.share))
    for c in clients:
        log = ws.log(c.name)
        ok, missing = in_order(log, CLIENT_ORDER)
        check(ok, "client log of %s lacks, in order: %s" % (c.name, missing))
        # The second (Staggered) run starts the same way.
        second = log[log.find("TolmClient: Final results sent to controller"):]
        ok, missing = in_order(second, CLIENT_ORDER[1:])
        check(ok, "second run of %s lacks: %s" % (c.name, missing))
    print("coordinated Sync and Staggered runs: ok")


def wrong_secret(ws):
    other = ws.write_secret("other", "not the secret")
    client = ws.start_client("wrong", secret_file=other)
    proc = ws.run_controller("controller-wrong", [client.port], ["--timeout", "600"])
    check(proc.returncode == 1, "a wrong secret must not complete")
    check("a client was lost before the start" in proc.stderr, "the refused client was not told: " + proc.stderr)
    check("TolmPeerManager: Auth failed for" in ws.log("controller-wrong"), "no auth failure on the controller")
    check("TolmClient: Authentication failed: Shared secret mismatch" in ws.log("wrong"), "no auth failure on the client")
    check("not the secret" not in ws.log("wrong") + ws.log("controller-wrong"), "a secret was logged")
    print("wrong secret: ok")


def nobody_listening(ws):
    """A client address where nobody listens ends the controller at once, its line whole."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    proc = ws.run_controller("controller-nobody", [port], ["--timeout", "600"])
    check(proc.returncode == 1, "a client nobody serves must not complete: rc=%d" % proc.returncode)
    lines = [line for line in proc.stderr.splitlines() if line.startswith("vellumtide-node: ")]
    check(lines and "a client was lost before the start" in lines[0] and "()" not in lines[0], repr(proc.stderr))
    print("nobody listening: ok")


def secret_is_the_first_line_as_it_stands(ws):
    """A secret file holds the secret as a window user types it: spaces are part of it, the
    line end (LF or CRLF) is not."""
    padded = ws.write_secret("padded", ws.secret + "  ")
    client = ws.start_client("padded-client", secret_file=padded)
    proc = ws.run_controller("controller-unpadded", [client.port], ["--timeout", "600"])
    check(proc.returncode == 1, "a secret with trailing spaces must not match the one without")
    check("TolmPeerManager: Auth failed for" in ws.log("controller-unpadded"), "no auth failure for the padded secret")
    crlf = os.path.join(ws.root, "crlf")
    with open(crlf, "w", newline="") as f:
        f.write(ws.secret + "\r\n")
    client = ws.start_client("crlf-client", secret_file=crlf)
    proc = ws.run_controller("controller-lf", [client.port])
    check(proc.returncode == 0, "a CRLF line end is no part of the secret: " + proc.stderr)
    print("secret file's first line: ok")


def duplicate_host(ws):
    if os.geteuid() != 0:
        print("duplicate host: skipped (distinct host names need root)")
        return
    a = ws.start_client("twin-a", hostname="twin")
    b = ws.start_client("twin-b", hostname="twin")
    proc = ws.run_controller("controller-twins", [a.port, b.port], ["--timeout", "600"])
    check(proc.returncode == 1, "two clients with one host name cannot both take part")
    check("a client was lost before the start" in proc.stderr, "the refused twin was not told: " + proc.stderr)
    logs = ws.log("twin-a") + ws.log("twin-b")
    check("TolmClient: Authentication failed: Already connected" in logs, "no duplicate refusal")
    check("TolmPeerManager: Duplicate auth from twin, dropping connection" in ws.log("controller-twins"),
          "no duplicate line on the controller")
    print("duplicate host: ok")


def no_pending_challenge(ws):
    """A fake client answers the challenge twice: the second answer finds no challenge."""
    controller, listener, conn, challenge = ws.start_controller_toward_stranger("controller-fake", ["--timeout", "8"])
    check(len(challenge["nonce"]) == 32, "expected a challenge with a 32-digit nonce")
    secret = "correct horse battery"
    answer, expected_proof = client_answer(conn, challenge["nonce"], secret, "fake", "ab" * 16)
    conn.sendall(message("authResponse", answer))
    kind, result = read_frame(conn)
    check(kind == "authResult" and result["success"], "expected success")
    check(result.get("proof") == expected_proof, "controller proof wrong")
    conn.sendall(message("authResponse", answer))
    seen = []
    while True:
        got = read_frame(conn)
        if got is None:
            break
        seen.append(got)
    check(("authResult", {"success": False, "message": "No pending challenge"}) in seen, "got %s" % seen)
    check("TolmPeerManager: No pending nonce for" in ws.log("controller-fake"), "no log line")
    conn.close()
    listener.close()
    controller.terminate()
    controller.wait(10)
    print("no pending challenge: ok")


def paused_client_times_out(ws):
    # Granted another folder, the client is never ready, so the run never starts and
    # only the heartbeats are left to notice the pause.
    elsewhere = os.path.join(ws.root, "elsewhere")
    os.makedirs(elsewhere, exist_ok=True)
    client = ws.start_client("sleeper", grant=elsewhere)
    controller = ws.start_controller("controller-sleeper", [client.port], ["--timeout", "60"])
    check(wait_for(lambda: "TolmClient: Authentication successful" in ws.log("sleeper"), 10), "no authentication")
    os.kill(client.pid, signal.SIGSTOP)
    paused = time.time()
    found = wait_for(lambda: "TolmPeerManager: Heartbeat timeout for" in ws.log("controller-sleeper"), 25, 0.2)
    elapsed = time.time() - paused
    os.kill(client.pid, signal.SIGCONT)
    check(found, "the paused client was never timed out")
    # Silence counts from the last heartbeat (at most 5 s before the pause); the check
    # runs every 5 s and fires past 15 s.
    check(10 <= elapsed <= 21, "timed out after %.1f s" % elapsed)
    controller.terminate()
    controller.wait(10)
    print("paused client timed out after %.1f s: ok" % elapsed)


def interrupted_controller(ws, sig):
    """Ctrl+C (or its terminal closing) on a controller mid-run stops everyone's run and is
    no complete coordination."""
    name = "stopped-%s" % sig.name.lower()
    client = ws.start_client(name)
    controller = ws.start_controller("controller-" + name, [client.port],
                                     ["--cycles", "1000", "--bytes-per-cycle", "64MB", "--timeout", "120"])
    check(wait_for(lambda: "TolmClient: Starting test via PerformanceTestViewModel" in ws.log(name), 20),
          "the client never started: %s" % ws.log(name)[-1500:])
    time.sleep(0.5)
    controller.send_signal(sig)
    out, err = controller.communicate(timeout=40)
    check(controller.returncode == 1, "an interrupted controller exited %d: %s" % (controller.returncode, err))
    check("interrupted" in err, "no interruption on stderr: %s" % err)
    result = json.loads(out)
    completion = ((result.get("controller") or {}).get("details") or {}).get("cycleCompletion")
    check(completion == "Manually stopped", "the controller's run: %s" % result.get("controller"))
    check(wait_for(lambda: "TolmClient: Test stopped by controller" in ws.log(name), 10),
          "the client was not stopped: %s" % ws.log(name)[-1500:])
    check(wait_for(lambda: os.listdir(ws.share) == [], 15), "test folder left behind: %s" % os.listdir(ws.share))
    check(client.poll() is None, "the client ended with the controller")
    ws.check_honest_run("controller-after-" + name, client)
    print("controller interrupted by %s: ok" % sig.name)


def main():
    node = sys.argv[1]
    ws = Workspace(node)
    try:
        usage_names_every_option(ws)
        option_values_are_checked(ws)
        coordinated_runs(ws)
        wrong_secret(ws)
        nobody_listening(ws)
        secret_is_the_first_line_as_it_stands(ws)
        duplicate_host(ws)
        no_pending_challenge(ws)
        paused_client_times_out(ws)
        for sig in (signal.SIGINT, signal.SIGHUP):
            interrupted_controller(ws, sig)
    finally:
        if os.environ.get("VT_KEEP_SWARM"):
            print("kept", ws.root)
        else:
            ws.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
