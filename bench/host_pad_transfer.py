#!/usr/bin/env python3
"""End to end over loopback: `glyphoryctl host` and `glyphory-pad` as separate processes, a sealed
session paired by code, against dd in the same run, in interleaved pairs (A B A B ...).

  upload    a lesson holding a large file (GLYPHORY_BENCH_UPLOAD_MB, default 200) sent by
            `glyphory-pad upload` until the host has committed it (the pad's exit), against
            `dd bs=1M conv=fsync` of the same bytes into the host's lessons drive; the landed
            file is compared byte for byte with the pad's.
  delivery  a cached video (GLYPHORY_BENCH_DELIVERY_MB, default 500) asked for with
            `glyphory-pad export` and written by the pad into its file, against
            `dd bs=1M conv=fsync` of the video; the received file is compared byte for byte.
            The cache is made by a first real export of the lesson (a one-second render); its
            movie is then swapped for a large one (the fingerprint covers the lesson, not the
            movie).

Usage: bench/host_pad_transfer.py BUILD_DIR [upload] [delivery] [--pairs N]
Prints each pair, then the least and median speed ratio (dd seconds / ours) with the goal 0.5x.
Like dd's, our side is timed without its start-up: from the pad's "paired" line (the session is
up; the tablet's own start, key loading and pairing are over) to the pad's end, after the host
said the lesson arrived (upload) or the last byte was written (delivery). The pad's whole run,
start-up and all, is printed beside it.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import json
import uuid

CODE = "271828"


def run(args, **kw):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, **kw)


class Host:
    def __init__(self, ctl, work):
        self.log_path = os.path.join(work, "host.log")
        self.lessons = os.path.join(work, "Lessons")
        os.makedirs(self.lessons, exist_ok=True)
        self.log = open(self.log_path, "w")
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"))
        self.proc = subprocess.Popen([ctl, "host", "--lessons", self.lessons, "--port", "0", "--code", CODE],
                                     stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        self.port = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.port is None:
            with open(self.log_path) as f:
                m = re.search(r"listening port=(\d+)", f.read())
            if m:
                self.port = m.group(1)
            else:
                time.sleep(0.05)
        if self.port is None:
            self.stop()
            sys.exit("the host did not start listening: " + open(self.log_path).read())

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()


def pad_args(host, keys):
    return ["--host", "127.0.0.1", "--port", host.port, "--key-store", keys, "--pairing-token", CODE]


def run_pad(args, timeout=900):
    """Runs the pad; (seconds from its "paired" line to its end, its whole run in seconds, the
    completed process with its output)."""
    start = time.monotonic()
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            stdin=subprocess.DEVNULL)
    paired = None
    lines = []
    for line in proc.stdout:
        if paired is None and line.startswith("paired "):
            paired = time.monotonic()
        lines.append(line)
    proc.wait(timeout)
    end = time.monotonic()
    done = subprocess.CompletedProcess(args, proc.returncode, "".join(lines), "")
    return end - (paired if paired is not None else start), end - start, done


def dd_seconds(source, target):
    start = time.monotonic()
    run(["dd", "if=" + source, "of=" + target, "bs=1M", "conv=fsync", "status=none"])
    seconds = time.monotonic() - start
    os.remove(target)
    return seconds


def same(a, b):
    return subprocess.run(["cmp", "-s", a, b], stdin=subprocess.DEVNULL).returncode == 0


def random_file(path, megabytes):
    with open(path, "wb") as f:
        for _ in range(megabytes):
            f.write(os.urandom(1 << 20))


def make_lesson(ctl, parent, name):
    out = run([ctl, "bundle-create", parent, name], capture_output=True, text=True).stdout
    bundle = out.strip().splitlines()[-1].strip()
    return bundle


def set_project(bundle, **values):
    path = os.path.join(bundle, "project.json")
    with open(path) as f:
        project = json.load(f)
    project.update(values)
    with open(path, "w") as f:
        json.dump(project, f, indent=2)
    return project


def summary(what, pairs):
    ratios = [dd / ours for ours, dd in pairs]
    print(f"{what}: ours median {statistics.median(o for o, _ in pairs):.2f} s, dd median "
          f"{statistics.median(d for _, d in pairs):.2f} s; speed ratio min {min(ratios):.2f}x, "
          f"median {statistics.median(ratios):.2f}x (goal at least 0.5x -> "
          f"{'met' if statistics.median(ratios) >= 0.5 else 'MISSED'})", flush=True)


def bench_upload(ctl, pad, work, host, pairs):
    megabytes = int(os.environ.get("GLYPHORY_BENCH_UPLOAD_MB", "200"))
    keys = os.path.join(work, "pad-keys")
    template = make_lesson(ctl, os.path.join(work, "pad"), "Upload")
    set_project(template, duration=1.0)
    os.makedirs(os.path.join(template, "media"), exist_ok=True)
    big = os.path.join(template, "media", "big.bin")
    random_file(big, megabytes)
    results = []
    for i in range(pairs + 1):
        # A lesson with a fresh id each time: the host keeps what it received.
        bundle = os.path.join(work, "pad", f"Upload{i}.glyphory")
        shutil.copytree(template, bundle)
        set_project(bundle, id=str(uuid.uuid4()).upper(), name=f"Upload{i}")
        run(["sync", "-f", bundle])
        ours, whole, done = run_pad([pad, "upload", bundle] + pad_args(host, keys))
        landed = os.path.join(host.lessons, f"Upload{i}.glyphory", "media", "big.bin")
        if done.returncode != 0 or not same(big, landed):
            sys.exit("the upload did not land whole:\n" + done.stdout + done.stderr + host.text()[-4000:])
        dd = dd_seconds(big, os.path.join(host.lessons, ".dd-anchor"))
        shutil.rmtree(bundle)
        if i == 0:
            continue  # warm-up pair
        print(f"upload {megabytes} MB: ours {ours:.2f} s ({megabytes / ours:.0f} MB/s; the pad's whole run "
              f"{whole:.2f} s), dd conv=fsync {dd:.2f} s", flush=True)
        results.append((ours, dd))
    summary(f"upload of {megabytes} MB through glyphoryctl host from glyphory-pad", results)


def bench_delivery(ctl, pad, work, host, pairs):
    megabytes = int(os.environ.get("GLYPHORY_BENCH_DELIVERY_MB", "500"))
    keys = os.path.join(work, "pad-keys")
    bundle = make_lesson(ctl, host.lessons, "Delivery")
    project = set_project(bundle, duration=1.0)
    lesson = project["id"]
    received = os.path.join(work, "received.mp4")
    first = subprocess.run([pad, "export", lesson, "--out", received, "--height", "720"] + pad_args(host, keys),
                           capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=900)
    if first.returncode != 0:
        sys.exit("the first export failed:\n" + first.stdout + first.stderr + host.text()[-4000:])
    caches = [os.path.join(root, name) for root, _, names in os.walk(work)
              for name in names if re.fullmatch(r"720-.*\.mp4", name)]
    if len(caches) != 1:
        sys.exit(f"expected one render cache, found {caches}")
    cache = caches[0]
    # A playable movie of the asked size: lossless noise compresses to about its raw size.
    frames = max(1, megabytes * 1_000_000 // 1_300_000)
    big = os.path.join(work, "big.mp4")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"nullsrc=s=1280x720:r=30,noise=alls=100:allf=t+u,format=yuv420p", "-frames:v", str(frames),
         "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", big])
    os.replace(big, cache)
    size_mb = os.path.getsize(cache) / 1e6
    results = []
    for i in range(pairs + 1):
        ours, whole, done = run_pad([pad, "export", lesson, "--out", received, "--height", "720"]
                                    + pad_args(host, keys))
        if done.returncode != 0 or "cache hit" not in host.text() or not same(cache, received):
            sys.exit("the delivery did not arrive whole from the cache:\n" + done.stdout + done.stderr
                     + host.text()[-4000:])
        dd = dd_seconds(cache, os.path.join(work, "dd-anchor.mp4"))
        if i == 0:
            continue
        print(f"cache-hit delivery {size_mb:.0f} MB: ours {ours:.2f} s ({size_mb / ours:.0f} MB/s; the pad's "
              f"whole run {whole:.2f} s), dd conv=fsync {dd:.2f} s", flush=True)
        results.append((ours, dd))
    summary(f"cache-hit delivery of {size_mb:.0f} MB through glyphoryctl host to glyphory-pad", results)


def main():
    args = [a for a in sys.argv[1:]]
    pairs = 5
    if "--pairs" in args:
        at = args.index("--pairs")
        pairs = max(5, int(args[at + 1]))
        del args[at:at + 2]
    if not args:
        sys.exit(__doc__)
    build = args[0]
    which = args[1:] or ["upload", "delivery"]
    ctl = os.path.join(build, "tools", "glyphoryctl")
    pad = os.path.join(build, "tools", "glyphory-pad")
    print(f"load average {os.getloadavg()[0]:.1f} (the machine is shared; figures swing with it)", flush=True)
    with tempfile.TemporaryDirectory(prefix="host-pad-bench-") as work:
        os.makedirs(os.path.join(work, "pad"))
        host = Host(ctl, work)
        try:
            if "upload" in which:
                bench_upload(ctl, pad, work, host, pairs)
            if "delivery" in which:
                bench_delivery(ctl, pad, work, host, pairs)
        finally:
            host.stop()
    print(f"load average {os.getloadavg()[0]:.1f} at the end", flush=True)


if __name__ == "__main__":
    main()
