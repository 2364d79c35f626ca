#!/usr/bin/env python3
"""Times one 300 dpi US letter page: from the start of scanline to its "Saving page as" line.

Runs through the real libsane with a private configuration: SANE's test backend (letter-sized scan area,
colour pattern) and the fixture backend serving a 2550 x 3300 page. Usage:
    tools/bench/time_letter_page.py [BUILD_DIR] [RUNS]
"""
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
SAMPLE = os.path.join(ROOT, "..", "shared", "samples", "flatbed-white-4cards-300dpi.jpg")

TEST_CONF = """number_of_devices 1
mode Color
depth 8
resolution 300
test-picture "Color pattern"
geometry_min 0.0
geometry_max 300.0
geometry_quant 1.0
tl_x 0.0
tl_y 0.0
br_x 215.9
br_y 279.4
"""


def first_line_seconds(env, device, out_dir):
    """Seconds from the start of scanline to its first page line, and the page's path."""
    pattern = os.path.join(out_dir, "scan_{}.jpg")
    start = time.monotonic()
    tool = subprocess.Popen([os.path.join(BUILD, "bin", "scanline"), "--scan", pattern, "--device", device],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    ready, _, _ = select.select([tool.stdout], [], [], 30)
    if not ready:
        # SANE's test backend now and then deadlocks when it cancels its reader thread; not a timing.
        tool.kill()
        tool.wait()
        return None, None
    line = tool.stdout.readline()
    elapsed = time.monotonic() - start
    tool.terminate()
    try:
        tool.wait(timeout=30)
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.wait()
    if not line.startswith("Saving page as "):
        sys.exit(f"{device}: no page line (got {line!r})")
    return elapsed, line[len("Saving page as "):].strip()


def main():
    with tempfile.TemporaryDirectory(prefix="kartello-bench-") as tmp:
        conf = os.path.join(tmp, "sane")
        os.mkdir(conf)
        with open(os.path.join(conf, "dll.conf"), "w") as f:
            f.write("test\nkartellofixture\n")
        with open(os.path.join(conf, "test.conf"), "w") as f:
            f.write(TEST_CONF)
        page = os.path.join(tmp, "letter.jpg")
        if os.path.exists(SAMPLE):
            shutil.copy(SAMPLE, page)
        else:
            subprocess.run(["convert", "-size", "2550x3300", "plasma:", page], check=True)
        with open(os.path.join(conf, "kartellofixture.conf"), "w") as f:
            f.write(f"[device letter]\nsources Flatbed\npage {page}\n")
        env = dict(os.environ, SANE_CONFIG_DIR=conf,
                   LD_LIBRARY_PATH=os.path.join(BUILD, "lib", "sane") + ":" + os.environ.get("LD_LIBRARY_PATH", ""))

        for device in ("test:0", "kartellofixture:letter"):
            times, hung, path = [], 0, None
            for _ in range(RUNS):
                out = tempfile.mkdtemp(dir=tmp)
                seconds, saved = first_line_seconds(env, device, out)
                if seconds is None:
                    hung += 1
                    continue
                times.append(seconds)
                path = saved
            if not times:
                print(f"{device:24s} every run hung")
                continue
            size = subprocess.run(["identify", "-format", "%wx%h", path], capture_output=True, text=True).stdout
            print(f"{device:24s} page {size:10s} median {statistics.median(times) * 1000:7.0f} ms"
                  f"  min {min(times) * 1000:7.0f} ms  max {max(times) * 1000:7.0f} ms  ({len(times)} runs"
                  + (f", {hung} hung and left out)" if hung else ")"))


if __name__ == "__main__":
    main()
