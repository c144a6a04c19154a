#!/usr/bin/env python3
"""A real vellumtide-node client against floods of connections and an exhausted
descriptor limit: it keeps at most 8 connections from one address, and when accepting
fails it says so and stops listening instead of going deaf while still advertising."""

import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swarm_support import SKIP, Workspace, check, closed_by_peer, message, read_frame, wait_for


def listener_fd(pid, port):
    """The descriptor of the process's listening socket on `port`."""
    inodes = set()
    for table in ("tcp", "tcp6"):
        with open("/proc/%d/net/%s" % (pid, table)) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if int(fields[1].split(":")[1], 16) == port and fields[3] == "0A":
                    inodes.add(fields[9])
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:[") and target[8:-1] in inodes:
            return int(fd)
    raise AssertionError("no listening socket on port %d" % port)


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=5)


def answers(port):
    """True when a new connection is served: the client echoes a heartbeat."""
    try:
        sock = connect(port)
    except OSError:
        return False
    try:
        sock.sendall(message("heartbeat"))
        got = read_frame(sock, 3)
        return got is not None and got[0] == "heartbeat"
    except OSError:
        return False
    finally:
        sock.close()


def flood(ws):
    client = ws.start_client("flooded")
    held = []
    try:
        for _ in range(40):
            held.append(connect(client.port))
        refused = "TolmPeerManager: Refusing connection from 127.0.0.1: 8 connections from that address are already open"
        check(wait_for(lambda: ws.log("flooded").count(refused) >= 10, 10), "the flood was not refused")
        open_now = sum(1 for sock in held if not closed_by_peer(sock, 0.05))
        check(open_now == 8, "%d connections from one address stayed open" % open_now)
        # Anyone can open connections faster than a disk fills with a line for each.
        check(ws.log("flooded").count(refused) == 10,
              "%d lines for 32 refused connections" % ws.log("flooded").count(refused))
        # Honest peers are still served once the flood is gone.
    finally:
        for sock in held:
            sock.close()
    check(wait_for(lambda: answers(client.port), 10), "the client no longer answers after the flood")
    # Connections opened and closed one after another are as cheap to make.
    for _ in range(30):
        connect(client.port).close()
    check(wait_for(lambda: ws.log("flooded").count("TolmPeerManager: Incoming connection cancelled") >= 10, 10),
          "the connections did not end")
    time.sleep(0.5)
    for kind in ("TolmPeerManager: Incoming connection from ", "TolmPeerManager: Incoming connection cancelled"):
        check(ws.log("flooded").count(kind) == 10, "%d lines of %r" % (ws.log("flooded").count(kind), kind))
    # None of them was a controller's.
    check("TolmClient: Controller disconnected" not in ws.log("flooded"), "a stranger's end told as the controller's")
    # Nor do connections that each carry a refusal of the stranger's choosing, without the
    # secret, and end.
    refusal = message("authResult", {"success": False, "message": "x" * 1000})
    for _ in range(50):
        sock = connect(client.port)
        sock.sendall(refusal + message("heartbeat"))
        check(read_frame(sock, 3) is not None, "the refusal was not handled")
        sock.close()
    ended = "TolmClient: Controller disconnected"
    check(wait_for(lambda: ws.log("flooded").count(ended) >= 10, 10), "the refusing connections did not end")
    time.sleep(0.5)
    for kind in ("TolmClient: Authentication failed: xxx", ended):
        check(ws.log("flooded").count(kind) == 10, "%d lines of %r" % (ws.log("flooded").count(kind), kind))
    check(client.poll() is None, "the client died")
    print("connection flood: ok")


def sanitized(binary):
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


def exhausted_descriptors(ws):
    if not shutil.which("prlimit"):
        print("prlimit missing: skipped")
        return
    if sanitized(ws.node):
        # The sanitizers' own checks open a pipe to test memory; with no descriptor left
        # they report every object as invalid.
        print("exhausted descriptors: skipped in a sanitized build")
        return
    client = ws.start_client("starved")
    check(answers(client.port), "the client does not answer")
    time.sleep(0.5)
    # No descriptor above the listener's may be taken; the few free below it are taken
    # by connections from addresses of their own (at most 8 may come from one), so an
    # accept soon finds none left, as on a machine out of descriptors.
    limit = listener_fd(client.pid, client.port) + 1
    subprocess.run(["prlimit", "--pid", str(client.pid), "--nofile=%d:%d" % (limit, 4096)], check=True)
    held = []
    try:
        for i in range(min(limit, 60)):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.bind(("127.0.%d.%d" % (1 + i // 200, 1 + i % 200), 0))
            try:
                sock.connect(("127.0.0.1", client.port))
            except OSError:
                sock.close()
                break
            held.append(sock)
            if "TolmPeerManager: Listener failed: " in ws.log("starved"):
                break
            time.sleep(0.05)
        check(wait_for(lambda: "TolmPeerManager: Listener failed: " in ws.log("starved"), 10),
              "no ERROR line for the failed listener:\n" + ws.log("starved")[-2000:])
    finally:
        subprocess.run(["prlimit", "--pid", str(client.pid), "--nofile=4096:4096"], check=True)
        for sock in held:
            sock.close()
    # Not deaf behind a port that still takes connections: the port is closed.
    time.sleep(0.5)
    refused = False
    try:
        connect(client.port).close()
    except ConnectionRefusedError:
        refused = True
    check(refused, "the failed listener still takes connections it never serves")
    check(client.poll() is None, "the client died")
    print("exhausted descriptors: ok")


def main():
    with Workspace(sys.argv[1]) as ws:
        flood(ws)
        exhausted_descriptors(ws)
    return 0


if __name__ == "__main__":
    sys.exit(main())
