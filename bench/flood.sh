#!/usr/bin/env bash
# Flood benchmark on the real server: quorvanta-server (window offscreen) logged in at the
# central-service double while 2,000 plain TCP peers connect, send nothing, and connect again as
# soon as they are closed. Meanwhile a process of its own at a raised priority (nice -10; without
# root, nice says it cannot and runs it at the script's own) sends 150 port probes, one every
# 150 ms, each on a connection of its own and waiting at most 30 s for its reply; the benchmark
# prints how many were answered, the probe's median, 95th percentile and longest time, and how
# often the flood's peers were closed and connected again. Everything stays on loopback and ends by
# itself (the flood stops once the last probe has ended).
# QV_SERVER_BASELINE=/path/to/quorvanta-server runs another build (an older one, say) in the same
# run, as the first row.
#
# Target: every probe answered, 95th percentile under 1 s.
#
# QV_BENCH_PEERS sets the number of peers (default 2000), QV_BENCH_PROBES the number of probes
# (default 150); QV_BUILD_DIR names an existing build folder to use instead of building the default
# preset.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >/dev/null
# shellcheck source=scripts/service-double.sh
. scripts/service-double.sh
build_server_and_peers

peers=${QV_BENCH_PEERS:-2000}
probes=${QV_BENCH_PROBES:-150}
out=$PWD/bench/out/flood
servers=()
[ -n "${QV_SERVER_BASELINE:-}" ] && servers+=("$QV_SERVER_BASELINE")
servers+=("$PWD/$build/src/quorvanta-server")
export QT_QPA_PLATFORM=offscreen

# Holds $2 silent peers at port $1, each connecting again once closed, until file $3 exists (at
# most 300 s); prints how many times a peer was closed and connected again.
flood() {
  python3 - "$@" <<'PY'
import errno, os, resource, selectors, socket, sys, time
port, count, stop = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
selector = selectors.DefaultSelector()
def connect():
    peer = socket.socket()
    peer.setblocking(False)
    peer.connect_ex(("127.0.0.1", port))
    selector.register(peer, selectors.EVENT_READ)
for _ in range(count):
    connect()
again = 0
end = time.monotonic() + 300
while time.monotonic() < end and not os.path.exists(stop):
    for key, _ in selector.select(0.2):
        peer = key.fileobj
        try:
            if peer.recv(4096):
                continue
        except BlockingIOError:
            continue
        except OSError:
            pass
        selector.unregister(peer)
        peer.close()
        connect()
        again += 1
print(again)
PY
}

# Sends $3 probes with token $2 to port $1, one every 150 ms, each on a thread of its own; prints
# how many were answered, then the median, 95th percentile and longest time of the answered ones
# in ms.
probe() {
  nice -n -10 python3 - "$@" <<'PY'
import math, socket, ssl, sys, threading, time
port, token, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
times = []
def one():
    start = time.monotonic()
    reply = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
            with context.wrap_socket(raw) as tls:
                tls.sendall(f"GET /{token}/check_port HTTP/1.0\r\n\r\n".encode())
                while piece := tls.recv(4096):
                    reply += piece
    except OSError:
        pass
    if reply.endswith(b"SUCCESSFUL"):
        times.append((time.monotonic() - start) * 1000)
senders = []
for _ in range(count):
    senders.append(threading.Thread(target=one))
    senders[-1].start()
    time.sleep(0.15)
for sender in senders:
    sender.join()
times.sort()
if times:
    print(f"{len(times)}/{count} {times[len(times) // 2]:.0f} {times[math.ceil(0.95 * len(times)) - 1]:.0f} {times[-1]:.0f}")
else:
    print(f"0/{count} - - -")
PY
}

mkdir -p "$out"
echo "$peers peers, $probes probes; load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-60s %9s %9s %8s %8s %12s\n' server answered "probe p50" p95 max "peers closed"
for binary in "${servers[@]}"; do
  (
    # A subshell does not keep the EXIT trap: this one ends what it started.
    trap stop_started EXIT
    start_server_at "$out/run" "$binary"
    sleep 2
    rm -f "$out/stop"
    flood "$upload_port" "$peers" "$out/stop" >"$out/flood.out" &
    flooder=$!
    pids+=("$flooder")
    # The flood has reached the server.
    sleep 3
    read -r -a figures < <(probe "$upload_port" "$token" "$probes")
    touch "$out/stop"
    wait "$flooder"
    printf '%-60s %9s %9s %8s %8s %12s\n' "$binary" "${figures[@]}" "$(cat "$out/flood.out")"
  )
done
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
