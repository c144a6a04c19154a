#!/usr/bin/env python3
"""A stranger without the secret sits between a real controller and a real client
(three processes on loopback): it accepts the controller's connection, connects to the
client itself, and passes the challenge, the answer and the result along unchanged.
Neither side may accept it: the controller refuses the relayed answer saying that the
two sides see different addresses and tells the stranger nothing, and the client never
counts the stranger as its controller."""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swarm_support import Workspace, check, message, read_frame, wait_for


def frames_until_closed(sock, seconds):
    """Every message the peer sends within `seconds`, until it closes."""
    got = []
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            frame = read_frame(sock, max(deadline - time.time(), 0.1))
        except (socket.timeout, ConnectionResetError):
            break
        if frame is None:
            break
        got.append(frame)
    return got


def main():
    with Workspace(sys.argv[1]) as ws:
        client = ws.start_client("relay-client")
        controller, listener, to_controller, challenge = ws.start_controller_toward_stranger(
            "relay-controller", ["--timeout", "20"])

        to_client = socket.create_connection(("127.0.0.1", client.port), timeout=5)
        to_client.sendall(message("authChallenge", challenge))
        kind, answer = read_frame(to_client)
        check(kind == "authResponse", "the client did not answer: %r" % kind)
        to_controller.sendall(message("authResponse", answer))
        kind, result = read_frame(to_controller)
        check(kind == "authResult", "no result from the controller: %r" % kind)
        # Whatever the controller said goes back to the client, as a relay would.
        to_client.sendall(message("authResult", result))

        told = frames_until_closed(to_controller, 8)
        kinds = [k for k, _ in told]
        check(not result.get("success"), "the controller accepted the relayed answer")
        check("different addresses" in (result.get("message") or ""),
              "the refusal does not say why: %r" % result.get("message"))
        check("testLocation" not in kinds and "configure" not in kinds,
              "the controller told the stranger about the run: %s" % kinds)

        controller_log = ws.log("relay-controller")
        check("TolmPeerManager: Auth failed for " in controller_log and
              "the two sides see different addresses" in controller_log, "no refusal line on the controller")
        check(" authenticated" not in controller_log.replace("not authenticated", ""),
              "the controller counted the stranger as a client")
        wait_for(lambda: "TolmClient: Authentication failed" in ws.log("relay-client"), 5)
        client_log = ws.log("relay-client")
        check("TolmClient: Authentication successful" not in client_log, "the client accepted the stranger")
        check("TolmClient: Authentication failed" in client_log, "the client did not refuse the stranger")

        to_client.close()
        to_controller.close()
        listener.close()
        controller.wait(40)
        check(controller.returncode != 0, "the controller reported a run with the stranger")
        check(client.poll() is None, "the client died")
        # The client still serves an honest controller afterwards.
        ws.check_honest_run("relay-honest", client)
        print("relay refused by both sides: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
