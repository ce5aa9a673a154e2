#!/usr/bin/env bash
# Times qvzip extract against unzip -q and bsdtar -xf on a ~300 MB mixed archive (large text
# files, incompressible files, a few thousand small files) and prints the time ratios and
# qvzip's peak resident memory. Targets: ratio to bsdtar <= 0.6, peak RSS < 64 MB.
# Usage: bench/zip-extract.sh [repetitions]   (default 5; the median of each tool is used)
# QV_ZIP_BASELINE=/path/to/older/qvzip adds that binary's extract, timed in the same runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/zip-tool.sh

archive=$out/mixed.zip
if [ ! -f "$archive" ]; then
  make_tree
  echo "Archiving the test tree with zip ..."
  (cd "$out/src" && zip -qr ../mixed.zip .)
fi
echo "Archive: $(du -m "$archive" | cut -f1) MB, $(unzip -Z1 "$archive" | wc -l) entries; $reps runs per tool"

python3 - "$archive" "$out" "$tool" "$reps" "$baseline" <<'PY'
import os, shutil, statistics, subprocess, sys, time
archive, out, tool, reps, baseline = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
dest = os.path.join(out, "dest")
commands = {
    "qvzip extract": lambda: [tool, "extract", archive, dest],
    "unzip -q": lambda: ["unzip", "-q", archive, "-d", dest],
    "bsdtar -xf": lambda: ["bsdtar", "-xf", archive, "-C", dest],
}
if baseline:
    commands["baseline extract"] = lambda: [baseline, "extract", archive, dest]
times = {name: [] for name in commands}
cpu = {name: [] for name in commands}
peak = 0
# /usr/bin/time reports the tool's own peak memory; a child forked from this interpreter would
# carry the interpreter's as a floor.
rss_file = os.path.join(out, "rss")
for _ in range(reps):
    for name, command in commands.items():
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        os.sync()
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file] + command())
        _, status, usage = os.wait4(process.pid, 0)
        times[name].append(time.perf_counter() - start)
        cpu[name].append(usage.ru_utime + usage.ru_stime)
        if status != 0:
            sys.exit(f"{name} failed with status {status}")
        if name == "qvzip extract":
            with open(rss_file) as f:
                peak = max(peak, int(f.read().split()[-1]))
shutil.rmtree(dest, ignore_errors=True)
os.remove(rss_file)
median = {name: statistics.median(values) for name, values in times.items()}
median_cpu = {name: statistics.median(values) for name, values in cpu.items()}
for name in commands:
    print(f"{name:15s} wall median {median[name]:6.3f} s, best {min(times[name]):6.3f} s;"
          f"  CPU median {median_cpu[name]:6.3f} s")
# On a busy machine the wall-clock times carry the other processes' load; the CPU times
# (user + system) count only each tool's own work.
for other in ("bsdtar -xf", "unzip -q") + (("baseline extract",) if baseline else ()):
    target = "   (target <= 0.6)" if other == "bsdtar -xf" else ""
    print(f"ratio qvzip extract / {other:10s}: wall median {median['qvzip extract'] / median[other]:.2f},"
          f" wall best {min(times['qvzip extract']) / min(times[other]):.2f},"
          f" CPU {median_cpu['qvzip extract'] / median_cpu[other]:.2f}{target}")
print(f"qvzip extract peak RSS: {peak / 1024:.1f} MB   (target < 64 MB)")
ours, theirs = os.path.join(out, "ours"), os.path.join(out, "theirs")
for folder in (ours, theirs):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
subprocess.run([tool, "extract", archive, ours], check=True)
subprocess.run(["unzip", "-q", archive, "-d", theirs], check=True)
same = subprocess.run(["diff", "-r", "-q", ours, theirs]).returncode == 0
print(f"qvzip extract tree identical to unzip's: {'yes' if same else 'NO'}")
for folder in (ours, theirs):
    shutil.rmtree(folder)
PY
