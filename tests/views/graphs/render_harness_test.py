#!/usr/bin/env python3
"""vellumtide-render against real files: pictures of a saved result, a report cut into
slices, a file that is no result, and a disk that fills while the picture is written (root:
a tmpfs of its own)."""

import json
import os
import struct
import subprocess
import sys
import tempfile

SKIP = 77


def check(condition, text):
    if not condition:
        raise AssertionError(text)


def render(tool, *args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.run([tool] + list(args), env=env, capture_output=True, text=True, timeout=60)


def own_lines(stderr):
    """What the harness itself said (Qt's offscreen platform adds lines of its own)."""
    return [line for line in stderr.splitlines() if line.startswith("vellumtide-render: ")]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is no PNG" % path)
    return struct.unpack(">II", head[16:24])


def main():
    tool, fixtures = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="vt-render-")
    result = os.path.join(fixtures, "standalone.json")

    for view, size in (("graph", (640, 380)), ("gauge-panel", (640, 250))):
        out = os.path.join(work, view + ".png")
        proc = render(tool, "--result", result, "--view", view, "--out", out)
        check(proc.returncode == 0, "%s: rc=%d %s" % (view, proc.returncode, proc.stderr))
        check(png_size(out) == size, "%s is %s" % (view, png_size(out)))

    bad = os.path.join(work, "bad.json")
    with open(bad, "w") as f:
        f.write('{"result": {"success": tr')
    proc = render(tool, "--result", bad, "--view", "graph", "--out", os.path.join(work, "bad.png"))
    check(proc.returncode == 1, "a bad file: rc=%d" % proc.returncode)
    check(len(own_lines(proc.stderr)) == 1, repr(proc.stderr))
    check(not os.path.exists(os.path.join(work, "bad.png")), "a picture of a bad file")
    # The alert's title and its reason make one sentence on the line.
    proc = render(tool, "--result", os.path.join(work, "absent.json"), "--view", "graph", "--out", os.path.join(work, "x.png"))
    lines = own_lines(proc.stderr)
    check(proc.returncode == 1 and len(lines) == 1, repr(proc.stderr))
    check(lines[0].startswith('vellumtide-render: Could not read "absent.json": ') and ".:" not in lines[0], lines[0])

    # A report taller than one picture is cut into numbered slices, each beside the name
    # asked for: before its extension, or after a name without one in a dotted folder.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "report", "fixtures",
                           "standalone.json")) as f:
        record = json.load(f)
    two = record["result"]["cycleResults"]
    record["result"]["cycleResults"] = [dict(two[i % 2], cycleNumber=i + 1) for i in range(600)]
    record["testConfig"]["totalCycles"] = 600
    tall = os.path.join(work, "tall.json")
    with open(tall, "w") as f:
        json.dump(record, f)
    for folder, name, slices in (("slices", "report.png", ["report-1.png", "report-2.png"]),
                                 ("slices.d", "report", ["report-1", "report-2"])):
        os.mkdir(os.path.join(work, folder))
        proc = render(tool, "--result", tall, "--view", "report", "--out", os.path.join(work, folder, name))
        check(proc.returncode == 0, "%s/%s: rc=%d %s" % (folder, name, proc.returncode, proc.stderr))
        check(sorted(os.listdir(os.path.join(work, folder))) == slices,
              "%s/%s gave %s" % (folder, name, sorted(os.listdir(os.path.join(work, folder)))))
        heights = [png_size(os.path.join(work, folder, slice))[1] for slice in slices]
        check(heights[0] == 16000 and 0 < heights[1] <= 16000, "slice heights %s" % heights)

    if os.geteuid() != 0:
        print("a full disk: skipped (needs root for a tmpfs)")
        return 0
    full = os.path.join(work, "full")
    os.mkdir(full)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "vtrender", full], check=True)
    try:
        # The earlier picture leaves two pages free: the new one does not fit.
        earlier = os.path.join(full, "graph.png")
        kept = b"earlier" * ((1024 * 1024 - 8192) // 7)
        with open(earlier, "wb") as f:
            f.write(kept)
        proc = render(tool, "--result", result, "--view", "graph", "--size", "1600x1000", "--out", earlier)
        check(proc.returncode == 1, "a full disk: rc=%d %s" % (proc.returncode, proc.stderr))
        lines = own_lines(proc.stderr)
        check(len(lines) == 1 and "No space left on device" in lines[0], repr(proc.stderr))
        with open(earlier, "rb") as f:
            check(f.read() == kept, "the earlier picture was replaced")
        check(os.listdir(full) == ["graph.png"], "left on the disk: %s" % os.listdir(full))
    finally:
        subprocess.run(["umount", full])
    subprocess.run(["rm", "-rf", work])
    print("render harness: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
