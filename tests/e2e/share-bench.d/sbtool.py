#!/usr/bin/env python3
"""Parsing, sampling and judging for tests/e2e/share-bench.

The bash script sets the scene (namespace, servers, mounts, shaping) and runs
the programs; everything that reads their output or does arithmetic lives here.
Check lines are printed as "PASS: ..." or "FAIL: ..."; a subcommand that
judges exits 1 when any of its checks failed.
"""

import argparse
import json
import math
import os
import shlex
import signal
import sys
import time

MIB = 1048576.0
# Goodput of one TCP segment at a given MTU: IPv4 (20) + TCP (20) + timestamps (12)
# come off the payload.
TCP_IP_HEADERS = 52
# tbf counts the frame as the kernel sees it: the 14-byte Ethernet header, no
# preamble, FCS or gap. A real Ethernet link also spends those 24 bytes a frame,
# which is where the familiar ~0.94 comes from.
L2_HEADER = 14
ETHERNET_WIRE_EXTRA = 24
# Seconds at half a phase's peak rate or more belong to the phase.
ACTIVE_FRACTION = 0.5
# Farthest a monitor sample may lie from the whole second it stands for.
MONITOR_SLACK = 0.25
# Largest share of a comparison window that one step of a program's byte count
# (its requests in flight) may make up.
GRANULARITY_SHARE = 0.04


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, ok, text):
        print(("PASS: " if ok else "FAIL: ") + text, flush=True)
        if not ok:
            self.failed += 1
        return ok

    def exit(self):
        sys.exit(1 if self.failed else 0)


def load_json_object(path):
    """The first complete JSON object in a program's standard output (the harnesses
    may print other lines around it)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    decoder = json.JSONDecoder()
    for start in (i for i, c in enumerate(text) if c == "{"):
        try:
            value, _ = decoder.raw_decode(text, start)
        except ValueError:
            continue
        if isinstance(value, dict):
            return value
    raise ValueError("no JSON object in " + path)


def parse_rate(text):
    """tc rate text ("1gbit", "100mbit", "500kbit") in bits per second."""
    units = {"gbit": 1e9, "mbit": 1e6, "kbit": 1e3, "bit": 1.0}
    t = text.strip().lower()
    for suffix, factor in units.items():
        if t.endswith(suffix):
            return float(t[: -len(suffix)]) * factor
    return float(t)


def goodput_ceiling_mib(rate_bits, mtu, seconds, burst_bytes):
    """Most file bytes a second a tbf-shaped TCP link can carry, in MiB/s, with the
    token bucket's initial burst spread over the phase."""
    frame = mtu + L2_HEADER
    per_second = rate_bits / 8.0 * (mtu - TCP_IP_HEADERS) / frame
    if seconds > 0:
        per_second += burst_bytes / seconds
    return per_second / MIB


def ethernet_goodput_mib(rate_bits, mtu):
    frame = mtu + L2_HEADER + ETHERNET_WIRE_EXTRA
    return rate_bits / 8.0 * (mtu - TCP_IP_HEADERS) / frame / MIB


# ---------------------------------------------------------------- sample

def process_tree_io(root):
    """(bytes written, bytes read) by the syscalls of a process and its descendants,
    from /proc/PID/io: what a program itself moved, whatever the file system."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    written = read = 0
    todo = [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open("/proc/%d/io" % pid) as f:
                fields = dict(line.split(": ") for line in f.read().splitlines())
        except (OSError, ValueError):
            continue
        written += int(fields.get("wchar", 0))
        read += int(fields.get("rchar", 0))
    return written, read


def cmd_sample(args):
    """Reads the interface's 64-bit byte counters at every whole wall-clock second,
    as the traffic monitor does, and, once PIDFILE names a process, the bytes that
    process tree has written and read; until terminated. Line: time tx rx w r."""
    base = "/sys/class/net/%s/statistics/" % args.iface
    running = [True]

    def stop(*_):
        running[0] = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    with open(args.out, "w", encoding="ascii") as out:
        while running[0]:
            now = time.time()
            time.sleep(1.0 - (now % 1.0))
            if not running[0]:
                break
            stamp = time.time()
            try:
                with open(base + "tx_bytes") as f:
                    tx = int(f.read())
                with open(base + "rx_bytes") as f:
                    rx = int(f.read())
            except (OSError, ValueError):
                continue
            written = read = -1
            if args.pidfile:
                try:
                    with open(args.pidfile) as f:
                        written, read = process_tree_io(int(f.read().strip()))
                except (OSError, ValueError):
                    pass
            out.write("%.3f %d %d %d %d\n" % (stamp, tx, rx, written, read))
            out.flush()


def read_samples(path):
    """Rows of (time, tx, rx, written, read); written and read are -1 when unknown."""
    rows = []
    with open(path, encoding="ascii") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 5:
                rows.append((float(parts[0]),) + tuple(int(x) for x in parts[1:]))
    return rows


def read_monitor(path):
    """The traffic monitor's samples as the probe printed them (one JSON object a
    line), or None when there is no such file."""
    if not path or not os.path.exists(path):
        return None
    samples = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            try:
                value = json.loads(line)
            except ValueError:
                continue
            if isinstance(value, dict) and "timestamp" in value:
                samples.append(value)
    return samples


def monitor_per_second(rows, samples, key):
    """The monitor's rate (bytes per second) for each interval between two rows,
    keyed as per_second keys them: the sample taken at the interval's end, when the
    one before it was taken at its start (both within MONITOR_SLACK seconds); None
    where the monitor has no such sample."""
    def near(t):
        best = min(samples, key=lambda s: abs(s["timestamp"] - t), default=None)
        return best if best is not None and abs(best["timestamp"] - t) <= MONITOR_SLACK else None

    rates = []
    for prev, cur in zip(rows, rows[1:]):
        start, end = near(prev[0]), near(cur[0])
        ok = start is not None and end is not None and samples.index(end) == samples.index(start) + 1
        rates.append(float(end[key]) * MIB if ok else None)
    return rates


def per_second(rows, column):
    """Bytes per second of one counter for each interval between two rows, keyed by
    the interval's end; None where the counter is unknown or went back (a process
    of the tree ended)."""
    rates = []
    for prev, cur in zip(rows, rows[1:]):
        dt = cur[0] - prev[0]
        a, b = prev[column], cur[column]
        ok = dt > 0 and a >= 0 and b >= a
        rates.append((b - a) / dt if ok else None)
    return rates


def phase_indices(rates):
    """Indices of the whole seconds that lie inside one phase: the longest run of
    seconds at half the peak or more (an unknown second does not break it), without
    its first and last (partly idle) ones."""
    known = [r for r in rates if r is not None]
    if not known or max(known) <= 0:
        return []
    peak = max(known)
    best, run = [], []
    for i, r in enumerate(rates):
        if r is None:
            if run:
                run.append(i)
            continue
        if r >= ACTIVE_FRACTION * peak:
            run.append(i)
            while run and rates[run[0]] is None:
                run.pop(0)
            if len(run) > len(best):
                best = list(run)
        else:
            run = []
    while best and rates[best[-1]] is None:
        best.pop()
    inner = best[1:-1] if len(best) > 2 else best
    return [i for i in inner if rates[i] is not None]


# ---------------------------------------------------------------- bench

def phase_figure(result, op):
    """(bytes, seconds) summed over the result's cycles for one operation."""
    total_bytes, total_seconds = 0, 0.0
    for cycle in result.get("cycleResults") or []:
        phase = cycle.get(op + "Phase")
        if isinstance(phase, dict):
            total_bytes += int(phase.get("bytes", 0))
            total_seconds += float(phase.get("duration", 0.0))
    return total_bytes, total_seconds


def cmd_bench(args):
    """Shell assignments describing a harness result."""
    out = {}
    try:
        result = load_json_object(args.file)
    except (OSError, ValueError) as e:
        out["B_PARSED"] = "0"
        out["B_ERROR"] = str(e)
        print("\n".join("%s=%s" % (k, shlex.quote(v)) for k, v in out.items()))
        return
    metrics = result.get("metrics") or {}
    details = result.get("details") or {}
    wb, ws = phase_figure(result, "write")
    rb, rs = phase_figure(result, "read")
    out["B_PARSED"] = "1"
    out["B_SUCCESS"] = "1" if result.get("success") is True else "0"
    out["B_ERROR"] = str(result.get("errorMessage") or "")
    out["B_WRITE"] = "%.2f" % float(metrics.get("writeSpeed", 0.0))
    out["B_READ"] = "%.2f" % float(metrics.get("readSpeed", 0.0))
    out["B_WRITE_BYTES"], out["B_WRITE_SECONDS"] = str(wb), "%.3f" % ws
    out["B_READ_BYTES"], out["B_READ_SECONDS"] = str(rb), "%.3f" % rs
    out["B_CYCLES"] = str(len(result.get("cycleResults") or []))
    out["B_DETAILS"] = "; ".join("%s=%s" % (k, details[k]) for k in sorted(details))
    print("\n".join("%s=%s" % (k, shlex.quote(v)) for k, v in out.items()))


# ---------------------------------------------------------------- fio

def cmd_fio(args):
    """MiB/s of one fio run over the whole job time, end fsync included."""
    with open(args.file, encoding="utf-8", errors="replace") as f:
        text = f.read()
    data = json.loads(text[text.index("{"):])
    side = data["jobs"][0][args.rw]
    io_bytes = int(side["io_bytes"])
    # With group_reporting this is the longest job's run time, its final fsync
    # included (job_runtime would be the jobs' sum).
    ms = float(side["runtime"])
    mib = io_bytes / (ms / 1000.0) / MIB if ms > 0 else 0.0
    print("F_MIB=%.2f F_BYTES=%d F_SECONDS=%.3f F_IO_MIB=%.2f"
          % (mib, io_bytes, ms / 1000.0, float(side["bw_bytes"]) / MIB))


# ---------------------------------------------------------------- compare

def cmd_compare(args):
    """Engine next to fio and next to the line rate, for one phase."""
    checks = Checks()
    rate = parse_rate(args.rate)
    ceiling = goodput_ceiling_mib(rate, args.mtu, args.seconds, args.burst)
    nominal = ethernet_goodput_mib(rate, args.mtu)
    ratio = args.engine / args.fio if args.fio > 0 else 0.0
    print("%s %s at %s: engine %.1f MB/s, fio %.1f MB/s (engine/fio %.3f), "
          "TCP goodput ceiling through the shaper %.1f MB/s, 0.94 x rate (Ethernet) %.1f MB/s "
          "(engine at %.1f%% of the line)"
          % (args.share, args.phase, args.rate, args.engine, args.fio, ratio, ceiling,
             nominal, 100.0 * args.engine / (rate / 8.0 / MIB)), flush=True)
    checks.check(abs(ratio - 1.0) <= args.tolerance,
                 "%s %s at %s: engine within %d%% of fio (%.1f vs %.1f MB/s)"
                 % (args.share, args.phase, args.rate, round(args.tolerance * 100),
                    args.engine, args.fio))
    checks.check(args.engine <= ceiling,
                 "%s %s at %s: engine %.1f MB/s does not exceed the line's goodput %.1f MB/s"
                 % (args.share, args.phase, args.rate, args.engine, ceiling))
    checks.exit()


# ---------------------------------------------------------------- monitor

def windows(indices, size):
    """Consecutive groups of `size` phase seconds; a short last group is dropped
    unless it is the only one."""
    groups = [indices[k:k + size] for k in range(0, len(indices), size)]
    if len(groups) > 1 and len(groups[-1]) < size:
        groups.pop()
    return groups


def cmd_monitor(args):
    """The interface's rate over the whole seconds inside a phase next to what the
    program moved in those same seconds (from its own byte counts), else next to the
    phase's reported throughput.

    A program's count moves in whole requests (up to queue depth x chunk finish at
    once), so seconds are taken in windows long enough for that step to stay under
    GRANULARITY_SHARE of the window's bytes: one second at 1 Gbit/s, more on a slow
    line."""
    checks = Checks()
    rows = read_samples(args.samples)
    # The traffic monitor's own samples when the probe could run it; else the
    # interface's counters read beside the program's.
    monitored = read_monitor(args.monitor)
    if monitored is not None:
        iface = monitor_per_second(rows, monitored,
                                   "throughputOut" if args.direction == "tx" else "throughputIn")
    else:
        iface = per_second(rows, 1 if args.direction == "tx" else 2)
    own = per_second(rows, 3 if args.direction == "tx" else 4)
    by_program = any(r is not None and r > 0 for r in own)
    seconds = phase_indices(own if by_program else iface)
    seconds = [i for i in seconds if iface[i] is not None and (not by_program or own[i])]
    if not seconds:
        checks.check(False, "%s: no whole second of %s traffic to compare" % (args.label, args.direction))
        checks.exit()
    size = 1
    if by_program:
        typical = sum(own[i] for i in seconds) / len(seconds)
        size = max(1, math.ceil(args.granularity / (GRANULARITY_SHARE * typical)))
    pairs = []
    for group in windows(seconds, size):
        m = sum(iface[i] for i in group) / len(group) / MIB
        e = sum(own[i] for i in group) / len(group) / MIB if by_program else args.engine
        pairs.append((m, e))
    ratios = [m / e for m, e in pairs]
    worst = max(ratios, key=lambda r: abs(r - 1.0))
    mean_iface = sum(m for m, _ in pairs) / len(pairs)
    mean_own = sum(e for _, e in pairs) / len(pairs)
    against = "its own bytes in the same seconds" if by_program else "its phase throughput"
    source = "traffic monitor" if monitored is not None else "interface counters"
    print("%s: %d whole second(s) in %d window(s) of %d s, %s %s MB/s [%s] vs %s [%s]; "
          "means %.1f / %.1f (phase throughput %.1f)"
          % (args.label, len(seconds), len(pairs), size, source, args.direction,
             " ".join("%.1f" % m for m, _ in pairs), against,
             " ".join("%.1f" % e for _, e in pairs), mean_iface, mean_own, args.engine),
          flush=True)
    checks.check(abs(worst - 1.0) <= args.tolerance,
                 "%s: interface rate within %d%% of the program's over every %d s window "
                 "(furthest ratio %.3f)" % (args.label, round(args.tolerance * 100), size, worst))
    print("M_IFACE=%.2f M_OWN=%.2f M_SECONDS=%d M_WORST=%.3f M_WINDOW=%d"
          % (mean_iface, mean_own, len(seconds), worst, size))
    checks.exit()


# ---------------------------------------------------------------- probe

def walk(value):
    if isinstance(value, dict):
        yield value
        for v in value.values():
            yield from walk(v)
    elif isinstance(value, list):
        for v in value:
            yield from walk(v)


def first(d, *keys):
    for k in keys:
        if k in d and d[k] is not None:
            return d[k]
    return None


def interface_record(probe, share, iface):
    """The share's own interface record, else the probe's entry for that interface."""
    own = first(share, "cachedInterfaceInfo", "interfaceInfo", "interface")
    if isinstance(own, dict):
        return own
    for d in walk(probe):
        if d is not share and first(d, "interfaceID", "id", "name") == iface and "mtu" in d:
            return d
    return {}


def cmd_probe(args):
    checks = Checks()
    probe = load_json_object(args.file)
    mount = os.path.realpath(args.mount)
    shares = [d for d in walk(probe)
              if isinstance(first(d, "mountPath", "mountpoint"), str)
              and os.path.realpath(first(d, "mountPath", "mountpoint")) == mount]
    if not checks.check(bool(shares), "probe lists %s as a share" % args.mount):
        checks.exit()
    share = shares[0]
    shown = {k: v for k, v in share.items() if not isinstance(v, (dict, list))}
    print("probe: %s -> %s" % (args.mount, json.dumps(shown, sort_keys=True)))
    proto = first(share, "shareProtocol", "protocol")
    host = first(share, "hostname", "host")
    iface = first(share, "interfaceID", "interface")
    if isinstance(iface, dict):
        iface = first(iface, "interfaceID", "id", "name")
    checks.check(proto == args.protocol, "%s: protocol %r (expected %r)"
                 % (args.label, proto, args.protocol))
    checks.check(host == args.host, "%s: host %r (expected %r)" % (args.label, host, args.host))
    checks.check(iface == args.iface, "%s: interface %r (expected %r)"
                 % (args.label, iface, args.iface))
    info = interface_record(probe, share, args.iface)
    mtu = first(info, "mtu")
    speed = first(info, "speedMbps")
    checks.check(mtu == args.mtu, "%s: interface MTU %r (expected %d)" % (args.label, mtu, args.mtu))
    checks.check(speed is None, "%s: interface speed %r Mbps (expected none: a veth's is not a link speed)"
                 % (args.label, speed))
    # The location look-up the test view uses: the share holding the path, its link.
    where = probe.get("path") if isinstance(probe.get("path"), dict) else None
    if where is not None:
        held = where.get("share") or {}
        link = where.get("interface") or {}
        checks.check(os.path.realpath(str(held.get("mountPath"))) == mount
                     and link.get("id") == args.iface and link.get("mtu") == args.mtu,
                     "%s: --path %s resolves to that share on %r, MTU %r"
                     % (args.label, args.mount, link.get("id"), link.get("mtu")))
    checks.exit()


# ---------------------------------------------------------------- record

def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return os.cpu_count(), os.uname().release, cpu


def cmd_record(args):
    """Markdown page of the figures a run collected (one "key<TAB>value..." row each)."""
    rows = []
    with open(args.results, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts and parts[0]:
                rows.append(parts)
    nproc, kernel, cpu = machine()
    out = []
    out.append("# Network share bench (WebDAV and SFTP over a shaped veth)")
    out.append("")
    out.append("Recorded %s by `tests/e2e/share-bench %s`."
               % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), args.command))
    out.append("")
    out.append("Machine: %s CPUs, kernel %s, %s." % (nproc, kernel, cpu))
    out.append("")
    out.append("Set-up: a server network namespace joined by a veth pair, shaped both ways "
               "with tbf (burst 512k, latency 50ms); apache2 + mod_dav mounted with davfs2; "
               "sshd (internal-sftp) mounted with sshfs; the servers' folders in a tmpfs. Engine: chunk 1 MB, queue depth 4, "
               "one cycle, cache bypass on. fio: the same work (4 jobs, one file each, "
               "bs=1M, direct=1, psync, end_fsync=1), timed over the whole job. MB/s = "
               "1048576 bytes per second. The goodput ceiling is what TCP at MTU 1500 can "
               "carry through the shaper (1448 of every 1514 bytes, plus the bucket's "
               "burst); 0.94 x rate is the same on real Ethernet (preamble and gap).")
    out.append("")
    out.append("## Throughput, SFTP (sshfs)")
    out.append("")
    out.append("| rate | size per cycle | phase | engine MB/s | fio MB/s | engine/fio | "
               "goodput ceiling MB/s | 0.94 x rate MB/s |")
    out.append("|---|---|---|---|---|---|---|---|")
    for r in rows:
        if r[0] == "compare":
            _, rate, size, phase, eng, fio, ceiling, nominal = r[:8]
            ratio = float(eng) / float(fio) if float(fio) > 0 else 0.0
            out.append("| %s | %s | %s | %s | %s | %.3f | %s | %s |"
                       % (rate, size, phase, eng, fio, ratio, ceiling, nominal))
    out.append("")
    out.append("## Interface traffic next to the program (whole seconds inside each phase)")
    out.append("")
    out.append("Interface: the traffic monitor's rates on the host end, sampled each "
               "whole second (`vellumtide-probe --monitor`; tx carries the writes, rx the reads; the veth "
               "counts whole GSO frames, so protocol headers add well under 1%). Program: "
               "the bytes the "
               "program's own read/write calls moved in the same seconds (/proc/PID/io). "
               "Seconds are compared in windows long enough that the requests in flight "
               "(queue depth x chunk) stay under 4% of a window's bytes.")
    out.append("")
    out.append("| rate | run | phase MB/s | interface MB/s | program MB/s | furthest ratio "
               "| seconds | window s |")
    out.append("|---|---|---|---|---|---|---|---|")
    for r in rows:
        if r[0] == "monitor":
            _, rate, label, phase, iface, own, worst, secs, window = r[:9]
            out.append("| %s | %s | %s | %s | %s | %s | %s | %s |"
                       % (rate, label, phase, iface, own, worst, secs, window))
    out.append("")
    out.append("## Complete runs and faults")
    out.append("")
    out.append("| case | outcome |")
    out.append("|---|---|")
    for r in rows:
        if r[0] == "case":
            out.append("| %s | %s |" % (r[1], r[2].replace("|", "/")))
    out.append("")
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    os.replace(tmp, args.out)


def cmd_ceiling(args):
    rate = parse_rate(args.rate)
    print("%.1f %.1f" % (goodput_ceiling_mib(rate, args.mtu, args.seconds, args.burst),
                         ethernet_goodput_mib(rate, args.mtu)))


def main():
    p = argparse.ArgumentParser(description=__doc__)
    sub = p.add_subparsers(dest="cmd", required=True)

    s = sub.add_parser("sample")
    s.add_argument("iface")
    s.add_argument("out")
    s.add_argument("--pidfile")
    s.set_defaults(fn=cmd_sample)

    s = sub.add_parser("bench")
    s.add_argument("file")
    s.set_defaults(fn=cmd_bench)

    s = sub.add_parser("fio")
    s.add_argument("file")
    s.add_argument("rw", choices=["write", "read"])
    s.set_defaults(fn=cmd_fio)

    s = sub.add_parser("compare")
    for name in ("share", "phase", "rate"):
        s.add_argument("--" + name, required=True)
    s.add_argument("--engine", type=float, required=True)
    s.add_argument("--fio", type=float, required=True)
    s.add_argument("--seconds", type=float, required=True)
    s.add_argument("--mtu", type=int, default=1500)
    s.add_argument("--burst", type=float, default=524288)
    s.add_argument("--tolerance", type=float, default=0.05)
    s.set_defaults(fn=cmd_compare)

    s = sub.add_parser("ceiling")
    s.add_argument("--rate", required=True)
    s.add_argument("--seconds", type=float, required=True)
    s.add_argument("--mtu", type=int, default=1500)
    s.add_argument("--burst", type=float, default=524288)
    s.set_defaults(fn=cmd_ceiling)

    s = sub.add_parser("monitor")
    s.add_argument("--samples", required=True)
    s.add_argument("--direction", choices=["tx", "rx"], required=True)
    s.add_argument("--engine", type=float, required=True)
    s.add_argument("--iface", required=True)
    s.add_argument("--label", required=True)
    s.add_argument("--monitor", help="the probe's --monitor output for the same time")
    s.add_argument("--tolerance", type=float, default=0.10)
    s.add_argument("--granularity", type=float, default=4 * MIB,
                   help="bytes a program may have in flight (queue depth x chunk)")
    s.set_defaults(fn=cmd_monitor)

    s = sub.add_parser("probe")
    s.add_argument("file")
    s.add_argument("--label", required=True)
    s.add_argument("--mount", required=True)
    s.add_argument("--protocol", required=True)
    s.add_argument("--host", required=True)
    s.add_argument("--iface", required=True)
    s.add_argument("--mtu", type=int, required=True)
    s.set_defaults(fn=cmd_probe)

    s = sub.add_parser("record")
    s.add_argument("results")
    s.add_argument("out")
    s.add_argument("--command", default="--record")
    s.set_defaults(fn=cmd_record)

    args = p.parse_args()
    args.fn(args)


if __name__ == "__main__":
    main()
