#!/usr/bin/env python3
"""Hostile peers against real vellumtide-node processes: a 4 GB length, garbage JSON,
messages before authentication, a forged authResult without the controller's proof,
and a slow trickle. Neither side may crash, stall or be driven; both keep serving
honest peers afterwards."""

import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swarm_support import Workspace, check, closed_by_peer, frame, message, read_frame, wait_for


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def trickle(port, outcome):
    """One byte every half second, never a whole frame: closed by the 15 s rule."""
    sock = connect(port)
    started = time.time()
    body = message("heartbeat")
    try:
        for i in range(80):
            sock.sendall(body[i % len(body):i % len(body) + 1])
            sock.settimeout(0.5)
            try:
                if sock.recv(1) == b"":
                    break
            except socket.timeout:
                pass
    except (BrokenPipeError, ConnectionResetError):
        pass
    outcome["elapsed"] = time.time() - started
    sock.close()


def against_client(ws, client):
    slow = {}
    slow_thread = threading.Thread(target=trickle, args=(client.port, slow))
    slow_thread.start()

    # A 4 GB length closes the connection at once.
    sock = connect(client.port)
    sock.sendall(struct.pack(">I", 0xFFFFFFFF) + b"x" * 1000)
    check(closed_by_peer(sock, 3), "a 4 GB frame did not close the connection")
    sock.close()
    check("bytes; closing the connection" in ws.log(client.name), "no ERROR line for the long frame")

    # Garbage and unauthenticated orders are dropped; the connection stays usable.
    sock = connect(client.port)
    sock.sendall(frame(b"{not json"))
    sock.sendall(frame(b"\xff\xfe\x00garbage"))
    sock.sendall(frame(json.dumps({"type": "configure", "payload": "!!", "timestamp": "x"}).encode()))
    configure = {"chunkSize": 65536, "queueDepth": 1, "bytesPerCycle": 65536, "totalCycles": 1,
                 "disableCache": False, "testLocationPath": ws.share, "mode": "Sync",
                 "writePhaseEnabled": True, "readPhaseEnabled": True}
    sock.sendall(message("configure", configure))
    sock.sendall(message("startWrite"))
    sock.sendall(message("heartbeat"))
    got = read_frame(sock)
    check(got is not None and got[0] == "heartbeat", "the connection no longer answered: %r" % (got,))
    # A success without the proof is refused and the connection closed.
    sock.sendall(message("authResult", {"success": True}))
    sock.sendall(message("startWrite"))
    check(closed_by_peer(sock, 3), "a forged authResult did not close the connection")
    sock.close()
    log = ws.log(client.name)
    check(log.count("TolmPeerManager: Decode error: ") >= 3, "garbage was not reported")
    check("TolmClient: Ignored configure from a controller that has not authenticated" in log, "configure obeyed")
    check("TolmClient: Authentication failed: the controller did not prove the shared secret" in log,
          "forged success accepted")
    check("Starting test via" not in log and "Received config" not in log, "a stranger drove the client")

    slow_thread.join(40)
    check(14 <= slow.get("elapsed", 0) <= 20, "trickle closed after %.1f s" % slow.get("elapsed", -1))
    check(client.poll() is None, "the client died")


def against_controller(ws):
    controller, listener, conn, _ = ws.start_controller_toward_stranger("controller-hostile", ["--timeout", "20"])
    fake_result = {"hostname": "intruder", "totalWriteBytes": 1, "totalReadBytes": 1, "averageWriteThroughput": 1,
                   "averageReadThroughput": 1, "cycleResults": [], "success": True}
    conn.sendall(message("ready", {"hostname": "intruder"}))
    conn.sendall(message("finalResult", fake_result))
    conn.sendall(frame(b"[]"))
    # More than an unauthenticated peer may send closes the connection.
    conn.sendall(struct.pack(">I", 65537))
    check(closed_by_peer(conn, 3), "the controller kept a connection sending an oversized frame")
    conn.close()
    listener.close()
    log = ws.log("controller-hostile")
    check("TolmPeerManager: Dropped ready from unauthenticated client" in log, "ready not dropped")
    check("TolmPeerManager: Dropped finalResult from unauthenticated client" in log, "finalResult not dropped")
    check("Final results from intruder" not in log, "a stranger's result was taken")
    # Its only client gone before the start, the harness ends on its own, soon or a little
    # later: what counts is that it ended that way and not by a crash.
    try:
        _, err = controller.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        controller.kill()
        _, err = controller.communicate()
    check(controller.returncode == 1 and "a client was lost before the start" in err,
          "the controller did not end as one that lost its client: %r %s" % (controller.returncode, err[-600:]))


def main():
    with Workspace(sys.argv[1]) as ws:
        client = ws.start_client("target")
        against_client(ws, client)
        against_controller(ws)
        # The client still serves an honest controller.
        ws.check_honest_run("controller-honest", client)
        print("hostile peers: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
