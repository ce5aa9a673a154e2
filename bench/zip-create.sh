#!/usr/bin/env bash
# Times qvzip create against zip -6 -r -q and bsdtar -a -cf on the ~300 MB mixed tree of
# bench/zip-extract.sh and prints the time ratios, the archive size ratios and qvzip's peak
# resident memory. Targets: time <= 0.7 x zip -6, archive <= 1.02 x zip's, peak RSS < 64 MB.
# Then times adding one small file to that archive with qvzip add and zip against copying it.
# Usage: bench/zip-create.sh [repetitions]   (default 5; the median of each tool is used)
# QV_ZIP_BASELINE=/path/to/older/qvzip adds that binary's create and add, timed in the same runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/zip-tool.sh
make_tree
echo "Tree: $(du -sm "$out/src" | cut -f1) MB, $(find "$out/src" -type f | wc -l) files; $reps runs per tool"

python3 - "$out" "$tool" "$reps" "$baseline" <<'PY'
import os, shutil, statistics, subprocess, sys, time
out, tool, reps, baseline = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
src = os.path.abspath(os.path.join(out, "src"))
target = os.path.abspath(os.path.join(out, "created.zip"))
commands = {
    "qvzip create": ([tool, "create", "--macbinary", "never", target, "."], src),
    "zip -6 -r -q": (["zip", "-6", "-r", "-q", target, "."], src),
    "bsdtar -a -cf": (["bsdtar", "-a", "-cf", target, "."], src),
}
if baseline:
    commands["baseline create"] = ([baseline, "create", "--macbinary", "never", target, "."], src)
times = {name: [] for name in commands}
cpu = {name: [] for name in commands}
size = {}
peak = 0
# /usr/bin/time reports the tool's own peak memory; a child forked from this interpreter would
# carry the interpreter's as a floor.
rss_file = os.path.abspath(os.path.join(out, "rss"))
for _ in range(reps):
    for name, (command, folder) in commands.items():
        if os.path.exists(target):
            os.remove(target)
        os.sync()
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file] + command, cwd=folder)
        _, status, usage = os.wait4(process.pid, 0)
        times[name].append(time.perf_counter() - start)
        cpu[name].append(usage.ru_utime + usage.ru_stime)
        if status != 0:
            sys.exit(f"{name} failed with status {status}")
        size[name] = os.path.getsize(target)
        if name == "qvzip create":
            with open(rss_file) as f:
                peak = max(peak, int(f.read().split()[-1]))
os.remove(target)
os.remove(rss_file)

# Adding one small file to the archive qvzip made: both tools write the new archive beside the old
# one and rename it into place, qvzip after flushing it to disk; "cp + sync" is what that copy
# alone costs.
base = os.path.abspath(os.path.join(out, "base.zip"))
edited = os.path.abspath(os.path.join(out, "edited.zip"))
copy = edited + ".copy"
note = os.path.abspath(os.path.join(out, "note.txt"))
with open(note, "w") as f:
    f.write("a small addition\n")
subprocess.run([tool, "create", "--macbinary", "never", base, "."], cwd=src, check=True)
edits = {
    "qvzip add": [tool, "add", edited, note],
    "zip -q -j (add)": ["zip", "-q", "-j", edited, note],
    "cp + sync": ["sh", "-c", 'cp "$0" "$1" && sync "$1"', base, copy],
}
if baseline:
    edits["baseline add"] = [baseline, "add", edited, note]
edit_times = {name: [] for name in edits}
for _ in range(reps):
    for name, command in edits.items():
        shutil.copyfile(base, edited)
        os.sync()
        start = time.perf_counter()
        subprocess.run(command, check=True)
        edit_times[name].append(time.perf_counter() - start)
        if os.path.exists(copy):
            os.remove(copy)
for path in (base, edited, note):
    os.remove(path)
median = {name: statistics.median(values) for name, values in times.items()}
median_cpu = {name: statistics.median(values) for name, values in cpu.items()}
for name in commands:
    print(f"{name:14s} wall median {median[name]:6.3f} s, best {min(times[name]):6.3f} s;"
          f"  CPU median {median_cpu[name]:6.3f} s;  archive {size[name] / 1e6:8.2f} MB")
for other in ("zip -6 -r -q", "bsdtar -a -cf") + (("baseline create",) if baseline else ()):
    target_text = "   (target <= 0.70, size <= 1.02)" if other.startswith("zip") else ""
    print(f"ratio qvzip create / {other:13s}: wall median {median['qvzip create'] / median[other]:.2f},"
          f" wall best {min(times['qvzip create']) / min(times[other]):.2f},"
          f" CPU {median_cpu['qvzip create'] / median_cpu[other]:.2f},"
          f" size {size['qvzip create'] / size[other]:.4f}{target_text}")
print(f"qvzip create peak RSS: {peak / 1024:.1f} MB   (target < 64 MB)")
edit_median = {name: statistics.median(values) for name, values in edit_times.items()}
for name in edits:
    print(f"{name:16s} one file into the {size['qvzip create'] / 1e6:.0f} MB archive: wall median"
          f" {edit_median[name]:6.3f} s, best {min(edit_times[name]):6.3f} s")
print(f"ratio qvzip add / zip add: wall median {edit_median['qvzip add'] / edit_median['zip -q -j (add)']:.2f};"
      f" qvzip add beyond its copy (cp + sync): {edit_median['qvzip add'] - edit_median['cp + sync']:+.3f} s")
if baseline:
    print(f"ratio qvzip add / baseline add: wall median {edit_median['qvzip add'] / edit_median['baseline add']:.2f}")
PY
