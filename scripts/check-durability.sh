#!/usr/bin/env bash
# Runs the server from a finished build (default build/ci) under strace, uploads the sample job and
# checks that everything recovery relies on after a power cut reached the disk in order:
#  - the received archive is synced (fdatasync) before it is renamed into the waiting folder;
#  - the job folder's files are synced (syncfs) before the folder is renamed into place;
#  - every name given to the job's archive, folder or records is followed by a sync of its folder;
#  - "complete" goes out on the upload connection only after the waiting folder was synced.
#  - each folder the server makes (a first run makes them all) is synced, and so is the folder that
#    holds it, before any name is given inside it.
set -euo pipefail
cd "$(dirname "$0")/.."
trap 'echo "check-durability: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
build=${1:-build/ci}
export QT_QPA_PLATFORM=offscreen

. scripts/service-double.sh

# One run of the server under strace and the check of its trace, in a subshell of its own. Exits 3
# when the trace names nothing of the job at all: a trace that missed the server, not an order that
# is wrong.
check_once() {
trap 'echo "check-durability: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
run=$(mktemp -d "${TMPDIR:-/tmp}/qv-durability-XXXXXX")
# A subshell does not keep the EXIT trap: this one ends what it started.
trap 'stop_started; rm -rf "$run"' EXIT
prepare_run_folder "$run"
# A step that fails before the trace is read shows what the server and strace said.
trap 'echo "check-durability: failed at line $LINENO: $BASH_COMMAND" >&2
  tail -n 20 "$run/server.out" "$run/strace.err" >&2 2>/dev/null || true' ERR

upload_port=$(free_port)
start_service_double "$run" "$build" "$upload_port"
write_server_settings "$run" 0
# strace's own messages go to a file of their own, the server's output to another: a message of
# strace's is never mixed into the server's output or cut from it.
strace -f -qq -yy -o "$run/strace.log" \
  -e trace=fsync,fdatasync,syncfs,rename,renameat,renameat2,linkat,mkdir,mkdirat,write,writev,sendto,sendmsg \
  sh -c 'echo $$ >"$1"; exec "$2" >"$3" 2>&1' sh "$run/server.pid" "$build/src/quorvanta-server" \
  "$run/server.out" 2>"$run/strace.err" &
strace_pid=$!
pids+=("$strace_pid")
wait_for 300 test -s "$run/server.pid"
pids+=("$(cat "$run/server.pid")")

sender="$build/tools/upload-sender/qv-upload-sender"
# The bounds below only catch a hang: under strace on a loaded machine each step can take long.
wait_for 300 "$sender" --port "$upload_port" --probe --token "$token"
(cd demo/sample-job && zip -qr "$run/job.zip" .)
# Until the client list has arrived the server leaves an upload unanswered; the sender tries again.
wait_for 300 "$sender" --port "$upload_port" --token "$token" --juuid durable-job-1 --jobnumber 1001 \
  --cuuid demo-client-1 "$run/job.zip"
wait_for 300 grep -q '"command":"add_job"' "$run/service-requests.jsonl"
kill -TERM "$(cat "$run/server.pid")"
wait_for 300 sh -c "! kill -0 $(cat "$run/server.pid")"
# strace ends after the server and writes the trace's last lines as it ends: the trace is read only
# once strace has ended.
strace_status=0
wait "$strace_pid" || strace_status=$?

python3 - "$run/strace.log" "$upload_port" durable-job-1 1001 "$run/server.out" "$run/strace.err" \
  "$strace_status" "$run" <<'PY'
import os, re, sys
log, port, juuid, number, server_out, strace_err, strace_status, run = sys.argv[1:9]

# One event per finished call, in the order the calls returned; a call cut in two by another
# thread is joined to its first half. strace pads the thread id to five places, so a thread id
# below 10000 is followed by more than one blank.
events, events_tids, pending = [], [], {}
for line in open(log, errors="replace"):
    tid, rest = line.rstrip("\n").split(None, 1)
    if rest.endswith("<unfinished ...>"):
        pending[tid] = rest[: -len("<unfinished ...>")].rstrip()
        continue
    resumed = re.match(r"<\.\.\. \w+ resumed>\s*(.*)", rest)
    if resumed:
        rest = pending.pop(tid, "") + resumed.group(1)
    call = re.match(r"(\w+)\((.*)\)\s+=\s+(-?\d+)", rest)
    if call:
        events.append((call.group(1), call.group(2), int(call.group(3))))
        events_tids.append(tid)

def paths(args):
    return re.findall(r'"([^"]*)"', args)

names = []      # (index, target) of every name given to a file or folder
for i, (name, args, result) in enumerate(events):
    if name in ("rename", "renameat", "renameat2", "linkat") and result == 0:
        names.append((i, paths(args)[-1]))

def fsyncs(call, path):
    return [i for i, (name, args, result) in enumerate(events)
            if name == call and result == 0 and re.match(r"\d+<" + re.escape(path) + r">", args)]

failures = []
def check(ok, text):
    if not ok:
        failures.append(text)

def lines(path, last):
    return "\n  ".join(open(path, errors="replace").read().splitlines()[-last:])

ours = [(i, t) for i, t in names if juuid in os.path.basename(t) or os.path.basename(t).startswith(number)]
if not ours:
    print(f"check-durability: the trace names nothing of the job ({len(events)} calls traced, "
          f"{len(names)} names given, {len(set(events_tids))} threads, {os.path.getsize(log)} bytes); "
          f"its first lines:\n  " + "\n  ".join(open(log, errors="replace").read().splitlines()[:5]) +
          f"\nstrace ended with status {strace_status} and said:\n  {lines(strace_err, 20)}"
          f"\nthe server said:\n  {lines(server_out, 10)}",
          file=sys.stderr)
    sys.exit(3)
check(any(t.endswith("/ZIP/" + juuid + ".zip") for _, t in ours), "no rename into the waiting folder")
check(any(t.endswith("/" + number) for _, t in ours), "no job folder placed")
for i, target in ours:
    folder = os.path.dirname(target)
    check(any(j > i for j in fsyncs("fsync", folder)), f"{folder} not synced after {target} was named")

for i, target in ours:
    source = paths(events[i][1])[0]
    if target.endswith("/ZIP/" + juuid + ".zip") and source.endswith("/" + juuid + ".zip"):
        check(any(j < i for j in fsyncs("fdatasync", source)), f"{source} not synced before its rename")
        sync = min((j for j in fsyncs("fsync", os.path.dirname(target)) if j > i), default=None)
        writes = [j for j, (name, args, result) in enumerate(events)
                  if name in ("write", "writev", "sendto", "sendmsg") and f":{port}->" in args and j > i]
        check(sync is not None and writes and min(writes) > sync,
              "\"complete\" was sent before the waiting folder was synced")
    if target.endswith("/" + number) and "/.unpacking-" in source:
        check(any(j < i for j in fsyncs("syncfs", source)), f"{source} not synced before it was placed")

# Folders made in the data and app folders, but not those inside a job's staging folder, whose
# whole tree is synced at once before it is placed.
for i, (name, args, result) in enumerate(events):
    made = paths(args)[-1] if name in ("mkdir", "mkdirat") and result == 0 and paths(args) else ""
    if not made.startswith((run + "/data/", run + "/app/")) or "/.unpacking-" in made:
        continue
    first_use = min((j for j, t in names if j > i and t.startswith(made + "/")), default=len(events))
    for folder in (made, os.path.dirname(made)):
        check(any(i < j < first_use for j in fsyncs("fsync", folder)),
              f"{folder} not synced after {made} was made, before anything in it was named")

if failures:
    print("check-durability: " + "\n  ".join(["order of syncs and renames wrong:"] + failures), file=sys.stderr)
    sys.exit(1)
print(f"check-durability: {len(ours)} names of the job given, each synced in order")
PY
}

trap - ERR
set +e
(set -eE; check_once)
status=$?
if [ "$status" -eq 3 ]; then
  echo "check-durability: running the server once more" >&2
  (set -eE; check_once)
  status=$?
fi
exit "$status"
