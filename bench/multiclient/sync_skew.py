#!/usr/bin/env python3
"""Sync start skew: one controller and 8 clients (vellumtide-node processes on
loopback); the skew is the time from the first to the last client that received its
startWrite ("started at T" on each client's stdout). Goal: under 50 ms.

    bench/multiclient/sync_skew.py build/bin/vellumtide-node [ROUNDS]
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "multiclient"))
from swarm_support import Workspace, read_line


def main():
    node = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    ws = Workspace(node)
    try:
        clients = [ws.start_client("client-%d" % i) for i in range(8)]
        skews = []
        for r in range(rounds):
            proc = ws.run_controller("controller-%d" % r, [c.port for c in clients], ["--mode", "Sync"])
            if proc.returncode != 0:
                print("round %d failed: %s" % (r, proc.stderr))
                return 1
            starts = [float(read_line(c, 5).split()[-1]) for c in clients]
            skews.append((max(starts) - min(starts)) * 1000)
        print("Sync start skew over 8 clients, %d rounds: median %.1f ms, min %.1f ms, max %.1f ms"
              % (rounds, statistics.median(skews), min(skews), max(skews)))
        return 0 if statistics.median(skews) < 50 else 1
    finally:
        ws.close()


if __name__ == "__main__":
    sys.exit(main())
