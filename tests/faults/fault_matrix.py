#!/usr/bin/env python3
"""The fault matrix: real vellumtide-node processes hit by real faults mid-run. Each
scenario ends in a clear failed result or message, deletes nothing that is not its
own, leaves no descriptor open and no hang beyond the time-outs, and prints one row:
fault | what the user sees | seconds to the failed result | what was left behind.

usage: fault_matrix.py PATH/TO/vellumtide-node SCENARIO"""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fault_lab import (MiB, SKIP, Lab, Skip, check, created_folder, enter_private_mounts, read_line, run,
                       test_folders, wait_for)

# The location reads and writes 16 MiB/s per process: a 16 MB cycle (write, then read)
# takes about two seconds, so every fault lands in the middle of a run.
RATE = 16 * MiB
RUN = ["--chunk", "1MB", "--queue-depth", "2", "--bytes-per-cycle", "16MB", "--mode", "Sync"]
# A node's heartbeat silence limit is 15 s, checked every 5 s: a silent peer is noticed
# between 15 and 20 s after its last heartbeat. Bounds below leave room for a busy machine.
HEARTBEAT_BOUND = 35


class VerdictFailed(AssertionError):
    """The outcome a user should see is not the one seen, while everything else held."""


def verdict(condition, text):
    if not condition:
        raise VerdictFailed(text)


def row(fault, sees, seconds, left):
    print("ROW | %s | %s | %s | %s" % (fault, sees, "%.1f s" % seconds if seconds is not None else "-", left))
    sys.stdout.flush()


def finish(controller, timeout):
    """The controller's exit code, printed result and error text, waiting at most the time-out."""
    out, _ = controller.proc.communicate(timeout=timeout)
    err = controller.err()
    try:
        result = json.loads(out) if out.strip() else None
    except ValueError:
        result = None
    return controller.proc.returncode, result, err


def started(client, timeout=30):
    """Waits for the client's run to start (its 'started at' line)."""
    line = read_line(client.proc, timeout)
    check(line.startswith("started at "), "client %s never started: %r" % (client.name, line))


def released(node, path, baseline_sockets):
    """The node holds no descriptor into the path and no more sockets than before the run."""
    def settled():
        fds = node.fds()
        into = [t for t in fds if t.startswith(path)]
        sockets = sum(1 for t in fds if t.startswith("socket:"))
        return (not into and sockets <= baseline_sockets), into, sockets
    ok = wait_for(lambda: settled()[0], 10)
    _, into, sockets = settled()
    check(ok, "%s keeps descriptors into %s: %s, %d sockets (%d before the run)" %
          (node.name, path, into, sockets, baseline_sockets))


def seen_at(watches, timeout):
    """For each (node, text), the monotonic time at which the text was first seen in
    the node's log (polled together), or None."""
    times = [None] * len(watches)

    def poll():
        for i, (node, text) in enumerate(watches):
            if times[i] is None and text in node.log():
                times[i] = time.monotonic()
        return all(times)
    wait_for(poll, timeout, 0.02)
    return times


def client_row(result, host):
    return next((c for c in result["clients"] if c["hostname"] == host), None)


def two_clients(lab, **kw):
    a = lab.start_client("client-a", rate=RATE, **kw)
    b = lab.start_client("client-b", rate=RATE)
    return a, b, a.sockets(), b.sockets()


def local(*clients):
    return ["127.0.0.1:%d" % c.port for c in clients]


def start_run(lab, clients, targets, args, settle=1.5, **kw):
    """Starts the controller of a run with `args` on `targets`, waits until each of
    `clients` has started, then lets the run go on for `settle` seconds."""
    controller = lab.start_controller("controller", targets, RUN + args, **kw)
    for c in clients:
        started(c)
    time.sleep(settle)
    return controller


def ended_without_client_a(code, result, err):
    """The run failed for want of client-a, and its only client result is client-b's success."""
    check(code == 1, "the run must not count as complete without client-a: rc=%s %s" % (code, err))
    check([c["hostname"] for c in result["clients"]] == ["client-b"] and result["clients"][0]["success"],
          "client results: %s" % result["clients"])


def alive_and_released(lab, *nodes):
    """Each (node, sockets before the run) is still running and has let go of the location."""
    for node, baseline in nodes:
        check(node.alive(), "%s died" % node.name)
        released(node, lab.share, baseline)


# --- scenarios -----------------------------------------------------------------------

def client_killed(lab):
    lab.mount_location()
    a, b, _, b_sockets = two_clients(lab)
    controller = start_run(lab, (a, b), local(a, b), ["--cycles", "3"], rate=RATE)
    a_folder = created_folder(a)
    os.kill(a.pid, signal.SIGKILL)
    killed = time.monotonic()
    seen = controller.wait_log("TolmPeerManager: Client client-a disconnected", 30)
    check(seen is not None, "the controller never dropped the killed client")
    code, result, err = finish(controller, 90)
    ended = time.monotonic()
    ended_without_client_a(code, result, err)
    check(result["controller"]["success"], "the controller's own run failed: %s" % err)
    check("client-a" not in [p["hostname"] for p in result["participants"]], "client-a is still a participant")
    # Only the killed client's folder stays: it alone could have removed it.
    check(wait_for(lambda: test_folders(lab.share) == [os.path.basename(a_folder)], 15),
          "left on the location: %s (client-a made %s)" % (test_folders(lab.share), a_folder))
    check("Removed test directory: " + created_folder(b) in b.log(), "client-b did not clean up")
    alive_and_released(lab, (b, b_sockets))
    row("client SIGKILLed mid-run",
        "controller: 'Client client-a disconnected' after %.1f s; its row leaves the participants; the result "
        "holds client-b only (exit 1)" % (seen - killed),
        ended - killed, "the killed client's own test folder (no process left to remove it)")


def controller_killed(lab):
    lab.mount_location()
    a, b, a_sockets, b_sockets = two_clients(lab)
    controller = start_run(lab, (a, b), local(a, b), ["--cycles", "3"], rate=RATE)
    folders = {n.name: created_folder(n) for n in (a, b, controller)}
    os.kill(controller.pid, signal.SIGKILL)
    killed = time.monotonic()
    controller.proc.wait(10)
    for c in (a, b):
        check(c.wait_log("TolmClient: Controller disconnected", 10), "%s never noticed the controller's end" % c.name)
    stopped = []
    for c in (a, b):
        seen = c.wait_log("Removed test directory: " + folders[c.name], 30)
        check(seen, "%s did not stop and clean up: %s" % (c.name, c.log()[-1500:]))
        stopped.append(seen - killed)
    check(wait_for(lambda: test_folders(lab.share) == [os.path.basename(folders["controller"])], 10),
          "left on the location: %s" % test_folders(lab.share))
    alive_and_released(lab, (a, a_sockets), (b, b_sockets))
    # Both are ready for the next controller.
    again = lab.start_controller("controller-2", local(a, b), RUN + ["--cycles", "1", "--bytes-per-cycle", "4MB"],
                                 rate=RATE)
    code, result, err = finish(again, 60)
    check(code == 0 and len(result["clients"]) == 2, "a second run after the kill failed: rc=%s %s" % (code, err))
    check(wait_for(lambda: test_folders(lab.share) == [os.path.basename(folders["controller"])], 15),
          "left on the location after the second run: %s" % test_folders(lab.share))
    row("controller SIGKILLed mid-run",
        "clients: 'Controller disconnected', their runs stop and remove their folders; both take the next run",
        max(stopped), "the killed controller's own test folder (no process left to remove it)")


def client_stopped(lab):
    lab.mount_location()
    a, b, a_sockets, b_sockets = two_clients(lab)
    controller = start_run(lab, (a, b), local(a, b), ["--cycles", "3"], rate=RATE)
    a_folder = created_folder(a)
    os.kill(a.pid, signal.SIGSTOP)
    paused = time.monotonic()
    code, result, err = finish(controller, HEARTBEAT_BOUND + 30)
    ended = time.monotonic()
    log = controller.log()
    ended_without_client_a(code, result, err)
    check(result["controller"]["success"], "the controller's own run failed")
    timed_out = "TolmCoordinator: Client client-a did not report results before deadline" in log
    dropped = "TolmPeerManager: Heartbeat timeout for client-a" in log
    check(timed_out or dropped, "the controller never gave up on client-a: %s" % log[-1500:])
    rows = [p for p in result["participants"] if p["hostname"] == "client-a"]
    check(rows == [] if dropped else rows and rows[0]["state"] == "error" and rows[0]["currentPhase"] == "timed out",
          "client-a's row: %s" % rows)
    check(ended - paused < HEARTBEAT_BOUND, "the failed result took %.1f s" % (ended - paused))
    # Resumed after the deadline, the client finds its controller gone, stops and cleans up.
    os.kill(a.pid, signal.SIGCONT)
    resumed = time.monotonic()
    seen = a.wait_log("Removed test directory: " + a_folder, 30)
    check(seen, "the resumed client did not stop and clean up: %s" % a.log()[-1500:])
    check(wait_for(lambda: test_folders(lab.share) == [], 10), "left on the location: %s" % test_folders(lab.share))
    alive_and_released(lab, (a, a_sockets), (b, b_sockets))
    gave_up = ("'Heartbeat timeout for client-a', its row leaves the participants" if dropped
               else "'Client client-a did not report results before deadline', its row reads 'timed out'")
    sees = ("controller: %s (exit 1, result holds client-b only); the resumed client stops and cleans up in %.1f s"
            % (gave_up, seen - resumed))
    row("client SIGSTOPped mid-run, resumed after the deadline", sees, ended - paused, "nothing")


def client_stopped_past_heartbeat(lab):
    """As above, but the controller's run goes on long enough that its heartbeat
    time-out, not the result deadline, drops the paused client, and the client is
    resumed while that controller is still running."""
    lab.mount_location()
    slow = 4 * MiB
    a = lab.start_client("client-a", rate=slow)
    b = lab.start_client("client-b", rate=slow)
    a_sockets, b_sockets = a.sockets(), b.sockets()
    controller = start_run(lab, (a, b), local(a, b), ["--cycles", "16", "--bytes-per-cycle", "4MB"], rate=slow)
    a_folder = created_folder(a)
    os.kill(a.pid, signal.SIGSTOP)
    paused = time.monotonic()
    seen = controller.wait_log("TolmPeerManager: Heartbeat timeout for client-a", HEARTBEAT_BOUND)
    check(seen, "the controller never timed out the paused client: %s" % controller.log()[-1500:])
    check(controller.alive(), "the controller ended before its heartbeat time-out")
    os.kill(a.pid, signal.SIGCONT)
    resumed = time.monotonic()
    check(a.wait_log("Removed test directory: " + a_folder, 30),
          "the resumed client did not stop and clean up: %s" % a.log()[-1500:])
    cleaned = time.monotonic() - resumed
    check("Auto-stopping test" not in a.log(), "the resumed client's run went on to its end")
    code, result, err = finish(controller, 90)
    ended_without_client_a(code, result, err)
    check("client-a" not in [p["hostname"] for p in result["participants"]], "client-a is still a participant")
    check(wait_for(lambda: test_folders(lab.share) == [], 10), "left on the location: %s" % test_folders(lab.share))
    alive_and_released(lab, (a, a_sockets), (b, b_sockets))
    row("client SIGSTOPped mid-run, resumed after the heartbeat time-out (controller still running)",
        "controller: 'Heartbeat timeout for client-a' after %.1f s, its row leaves the participants; the resumed "
        "client finds the connection closed, stops and cleans up in %.1f s; result holds client-b only (exit 1)"
        % (seen - paused, cleaned), seen - paused, "nothing")


def link_down(lab):
    lab.mount_location()
    ctl, cli = lab.netns("ctl"), lab.netns("cli")
    ctl_if, cli_if = lab.veth(ctl, cli, "l")
    run("ip", "-n", ctl, "addr", "add", "198.18.77.1/24", "dev", ctl_if)
    run("ip", "-n", cli, "addr", "add", "198.18.77.2/24", "dev", cli_if)
    # 4 MB cycles at 4 MiB/s: each cycle's files stay until the run's end, and a long
    # run at full size would fill the location.
    slow = 4 * MiB
    a = lab.start_client("client-a", netns=cli, rate=slow)
    b = lab.start_client("client-b", netns=ctl, rate=slow)
    a_sockets, b_sockets = a.sockets(), b.sockets()
    # Long enough that both sides notice the silence while their runs still go on.
    controller = start_run(lab, (a, b), ["198.18.77.2:%d" % a.port, "127.0.0.1:%d" % b.port],
                           ["--cycles", "14", "--bytes-per-cycle", "4MB"], netns=ctl, rate=slow)
    a_folder = created_folder(a)
    run("ip", "-n", cli, "link", "set", cli_if, "down")
    down = time.monotonic()
    seen, client_seen = seen_at([(controller, "TolmPeerManager: Heartbeat timeout for client-a"),
                                 (a, "TolmClient: Controller heartbeat timeout")], HEARTBEAT_BOUND)
    check(seen, "the controller never timed out client-a: %s" % controller.log()[-1500:])
    check(client_seen, "client-a never timed out its controller: %s" % a.log()[-1500:])
    check(a.wait_log("Removed test directory: " + a_folder, 30), "client-a did not stop and clean up")
    check("Auto-stopping test" not in a.log(), "client-a's run went on to its end instead of stopping")
    code, result, err = finish(controller, 90)
    ended = time.monotonic()
    ended_without_client_a(code, result, err)
    check(wait_for(lambda: test_folders(lab.share) == [], 15), "left on the location: %s" % test_folders(lab.share))
    alive_and_released(lab, (a, a_sockets), (b, b_sockets))
    # With the link back, the client takes the next controller's run.
    run("ip", "-n", cli, "link", "set", cli_if, "up")
    again = lab.start_controller("controller-2", ["198.18.77.2:%d" % a.port],
                                 RUN + ["--cycles", "1", "--bytes-per-cycle", "4MB"], timeout=60, netns=ctl)
    code, result, err = finish(again, 90)
    check(code == 0 and [c["hostname"] for c in result["clients"]] == ["client-a"],
          "client-a did not take a run after the link came back: rc=%s %s" % (code, err))
    check(wait_for(lambda: test_folders(lab.share) == [], 15), "left on the location: %s" % test_folders(lab.share))
    row("link between controller and client down mid-run (veth)",
        "controller: 'Heartbeat timeout for client-a' after %.1f s; client: 'Controller heartbeat timeout' after "
        "%.1f s, its run stops and its folder goes; result holds client-b only (exit 1 when the controller's run "
        "ends); with the link back it takes the next run" % (seen - down, client_seen - down),
        seen - down, "nothing")


def disk_full(lab):
    lab.mount_location()
    # client-a sees a small tmpfs of its own at the shared path (its disk, not the share),
    # holding someone else's file. Each cycle's files stay until the run ends, so the
    # third cycle finds the disk full.
    setup = ('mount -t tmpfs -o size=40m,mode=0777 vtfault "%s" && echo "not ours" > "%s/someone-elses.txt"'
             % (lab.share, lab.share))
    a, b, a_sockets, b_sockets = two_clients(lab, setup=setup)
    a_share = a.path(lab.share)
    controller = start_run(lab, (a, b), local(a, b), ["--cycles", "5"], settle=0, rate=RATE)
    a_folder = wait_for(lambda: created_folder(a), 10)
    check(a.wait_log("No space left on device", 60), "client-a never ran out of space: %s" % a.log()[-1500:])
    full = time.monotonic()   # when the log showed it: within 20 ms of the failed write
    code, result, err = finish(controller, 90)
    ended = time.monotonic()
    check(result is not None, "no result: rc=%s %s" % (code, err))
    row_a = client_row(result, "client-a")
    check(row_a is not None and not row_a["success"], "client-a's result must be a failure: %s" % row_a)
    check("No space left on device" in (row_a.get("errorMessage") or ""), "client-a's error: %s" % row_a)
    check(client_row(result, "client-b")["success"] and result["controller"]["success"], "the others failed")
    check(code == 1, "a run in which client-a failed exited %s" % code)
    # Its own files are gone, the other user's file stays.
    check(wait_for(lambda: test_folders(a_share) == [], 15), "left on client-a's disk: %s" % os.listdir(a_share))
    with open(os.path.join(a_share, "someone-elses.txt")) as f:
        check(f.read() == "not ours\n", "someone else's file was touched")
    check("Removed test directory: " + a_folder in a.log(), "client-a did not say it removed its folder")
    check(wait_for(lambda: test_folders(lab.share) == [], 15), "left on the location: %s" % test_folders(lab.share))
    alive_and_released(lab, (a, a_sockets), (b, b_sockets))
    row("a client's disk full inside a swarm run (tmpfs)",
        "client-a's row fails with \"%s\"; the others succeed" % row_a["errorMessage"][:80],
        ended - full, "nothing (the other user's file kept)")


def location_unmounted(lab):
    # Someone's file on the bare mount point: after the unmount it is what the path shows.
    with open(os.path.join(lab.share, "under-the-mount.txt"), "w") as f:
        f.write("not ours\n")
    lab.mount_location()
    a, b, a_sockets, b_sockets = two_clients(lab)
    # Three nodes' three cycles fit the location: a run that goes on after the unmount
    # does not end by filling the detached file system.
    controller = start_run(lab, (a, b), local(a, b), ["--cycles", "3"], rate=RATE)
    run("umount", "--lazy", lab.share)
    gone = time.monotonic()
    lab.foreign = {}   # what was planted went with the file system
    code, result, err = finish(controller, 90)
    ended = time.monotonic()
    check(result is not None, "no result: rc=%s %s" % (code, err))
    outcomes = [("controller", result["controller"])] + [(c["hostname"], c) for c in result["clients"]]
    check(len(outcomes) == 3, "results: %s" % outcomes)
    # Nothing was written to, or deleted from, the bare mount point.
    check(sorted(os.listdir(lab.share)) == ["under-the-mount.txt"], "the mount point now holds %s" %
          os.listdir(lab.share))
    alive_and_released(lab, (a, a_sockets), (b, b_sockets))
    # The detached file system lets go of its loop device once nobody holds it.
    check(wait_for(lambda: not lab.loop_devices_left(), 15), "loop device still held: %s" % lab.loop_devices_left())
    succeeded = [name for name, outcome in outcomes if outcome["success"]]
    if succeeded:
        row("location unmounted mid-run (lazy unmount of a loop mount)",
            "runs of %s go on on the detached file system and report success; nothing says the location went away"
            % ", ".join(succeeded), ended - gone, "nothing")
    else:
        row("location unmounted mid-run (lazy unmount of a loop mount)",
            "every run fails: \"%s\"" % result["controller"]["errorMessage"][:80], ended - gone, "nothing")
    for name, outcome in outcomes:
        verdict(not outcome["success"] and outcome.get("errorMessage"),
                "%s's run on a location unmounted mid-run reported %s" %
                (name, {k: outcome.get(k) for k in ("success", "errorMessage")}))


def dnssd_sides(lab, tag, ipv4=True, ipv6=False):
    """Two namespaces on a veth pair, each with its own bus and avahi-daemon confined to
    the veth; returns (namespace, interface, bus) for the controller's side and the
    clients' side."""
    ctl, cli = lab.netns("ctl"), lab.netns("cli")
    ctl_if, cli_if = lab.veth(ctl, cli, tag)
    if ipv4:
        run("ip", "-n", ctl, "addr", "add", "198.18.78.1/24", "dev", ctl_if)
        run("ip", "-n", cli, "addr", "add", "198.18.78.2/24", "dev", cli_if)
    sides = []
    for side, ns, iface in (("ctl", ctl, ctl_if), ("cli", cli, cli_if)):
        bus = lab.system_bus(side, ns)
        sides.append((ns, iface, bus))
    return sides


def start_avahi(lab, sides, ipv4=True, ipv6=False):
    return [lab.avahi(side, ns, iface, "vtf-" + side, bus, ipv4, ipv6)
            for side, (ns, iface, bus) in zip(("ctl", "cli"), sides)]


def avahi_restarted(lab):
    (ctl, _, ctl_bus), (cli, _, cli_bus) = sides = dnssd_sides(lab, "r")
    daemons = start_avahi(lab, sides)
    a = lab.start_client("client-a", netns=cli, bus=cli_bus)
    check(a.wait_log('TolmPeerManager: Published service "vtf-cli"', 15), "client-a was not published")
    # The controller browses for two clients while both daemons go away and come back;
    # the second client appears only after that.
    controller = lab.start_controller("controller", [], ["--discover", "2", "--cycles", "1", "--chunk", "64K",
                                                         "--bytes-per-cycle", "2MB"], timeout=60, netns=ctl,
                                      bus=ctl_bus)
    check(controller.wait_log("TolmPeerManager: Browsing for peers", 15), "the controller is not browsing")
    time.sleep(1)
    for proc in daemons:
        proc.terminate()
        proc.wait(10)
    restarted = time.monotonic()
    for side in ("ctl", "cli"):
        os.rename(os.path.join(lab.root, side + "-avahi.log"), os.path.join(lab.root, side + "-avahi.log.1"))
    start_avahi(lab, sides)
    back = wait_for(lambda: a.log().count('TolmPeerManager: Published service "vtf-cli"') >= 2, 30)
    republished = time.monotonic() - restarted
    check(back, "client-a was not published again after the daemon came back: %s" % a.log()[-1500:])
    b = lab.start_client("client-b", netns=cli, bus=cli_bus)
    check(b.wait_log('TolmPeerManager: Published service "vtf-cli #2"', 15), "client-b was not published")
    code, result, err = finish(controller, 90)
    ended = time.monotonic()
    check(code == 0, "the controller did not find both clients after the restart: rc=%s %s\n%s" %
          (code, err, controller.log()[-1500:]))
    check(sorted(c["hostname"] for c in result["clients"]) == ["client-a", "client-b"], "results: %s" %
          result["clients"])
    check(wait_for(lambda: test_folders(lab.share) == [], 10), "left on the location: %s" % test_folders(lab.share))
    row("avahi-daemon restarted (both sides)",
        "client re-published %.1f s after the restart; the controller's browsing finds both clients and the run "
        "completes" % republished, ended - restarted, "nothing")


def ipv6_link_local(lab):
    sides = dnssd_sides(lab, "6", ipv4=False)
    (ctl, ctl_if, ctl_bus), (cli, cli_if, cli_bus) = sides
    for ns, iface in ((ctl, ctl_if), (cli, cli_if)):
        # Link-local addresses only, usable at once (no duplicate detection wait).
        run("ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv6.conf.%s.accept_dad=0" % iface)
        run("ip", "-n", ns, "link", "set", iface, "down")
        run("ip", "-n", ns, "link", "set", iface, "up")

    def link_local(ns, iface):
        out = run("ip", "-n", ns, "-6", "-o", "addr", "show", "dev", iface, "scope", "link").stdout
        return out.split()[3].split("/")[0] if out.strip() and "tentative" not in out else None
    check(wait_for(lambda: link_local(cli, cli_if) and link_local(ctl, ctl_if), 10), "no link-local addresses")
    start_avahi(lab, sides, ipv4=False, ipv6=True)
    a = lab.start_client("client-a", netns=cli, bus=cli_bus)
    check(a.wait_log('TolmPeerManager: Published service "vtf-cli"', 15), "client-a was not published")
    run_args = ["--cycles", "1", "--chunk", "64K", "--bytes-per-cycle", "2MB"]
    begun = time.monotonic()
    found = lab.start_controller("controller", [], ["--discover", "1"] + run_args, timeout=60, netns=ctl,
                                 bus=ctl_bus)
    code, result, err = finish(found, 90)
    ended = time.monotonic()
    log = found.log()
    check(code == 0 and [c["hostname"] for c in result["clients"]] == ["client-a"],
          "a discovered link-local peer did not complete a run: rc=%s %s\n%s" % (code, err, log[-1500:]))
    resolved = [line for line in log.splitlines() if "BonjourResolver: Resolved" in line]
    check(resolved and ("[fe80:" in resolved[0] or " fe80:" in resolved[0]) and "%" in resolved[0],
          "the resolved address lost its link-local form or its scope: %s" % resolved)
    # Added by address, scope and all.
    target = "[%s%%%s]:%d" % (link_local(cli, cli_if), ctl_if, a.port)
    by_address = lab.start_controller("controller-2", [target], run_args, timeout=60, netns=ctl)
    code, result, err = finish(by_address, 60)
    check(code == 0 and [c["hostname"] for c in result["clients"]] == ["client-a"],
          "a link-local peer added by address did not complete a run: rc=%s %s" % (code, err))
    check(wait_for(lambda: test_folders(lab.share) == [], 10), "left on the location: %s" % test_folders(lab.share))
    row("IPv6 link-local peers in namespaces",
        "discovered and resolved with its scope: %s; added by address as %s: both runs complete" %
        (resolved[0].split("Resolved ", 1)[1].split(" → ", 1)[-1], target), ended - begun, "nothing")


SCENARIOS = {f.__name__: f for f in (client_killed, controller_killed, client_stopped,
                                      client_stopped_past_heartbeat, link_down, disk_full,
                                      location_unmounted, avahi_restarted, ipv6_link_local)}


def main():
    args = sys.argv[1:]
    expect_failure = "--expect-failure" in args
    if expect_failure:
        args.remove("--expect-failure")
    if len(args) != 2 or args[1] not in SCENARIOS:
        print(__doc__, "\nscenarios:", " ".join(SCENARIOS))
        return 2
    try:
        enter_private_mounts([sys.executable] + sys.argv)
    except Skip as why:
        print("SKIP:", why)
        return SKIP
    lab = Lab(os.path.abspath(args[0]), args[1])
    missed = None
    try:
        try:
            SCENARIOS[args[1]](lab)
        except VerdictFailed as why:
            if not expect_failure:
                raise
            missed = why
        lab.stop()   # every node quits (and runs its quit clean-up) before the location goes
        check(not lab.foreign_touched(), "other people's things were touched: %s" % lab.foreign_touched())
        reports = lab.sanitizer_reports()
        check(not reports, "sanitizer reports: %s" % reports)
    except Skip as why:
        print("SKIP:", why)
        return SKIP
    except Exception:
        for node in lab.nodes:
            print("---- log of %s (rc %s)" % (node.name, node.proc.poll()))
            print("\n".join(node.log().splitlines()[-60:]))
            print("---- stderr of %s" % node.name)
            print("\n".join(node.err().splitlines()[-20:]))
        raise
    finally:
        lab.close()
        left = lab.leftovers()
        lab.remove()
    check(not left, "the lab left behind: %s" % left)
    if expect_failure:
        if missed is None:
            print("XPASS: %s now ends as it should: take it off the expected failures in "
                  "tests/faults/CMakeLists.txt" % args[1])
            return 1
        print("XFAIL (known defect, everything else held): %s" % missed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
