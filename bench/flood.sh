#!/usr/bin/env bash
# Flood benchmark on the real server: quorvanta-server (window offscreen) logged in at the
# central-service double while peers connect, each connecting again as soon as it is closed, of
# three kinds: silent plain TCP peers that send nothing, peers that send one byte and stall, and
# peers that send a TLS ClientHello and stall. Meanwhile a process of its own at a raised priority
# (nice -10; without root, nice says it cannot and runs it at the script's own) sends 150 port
# probes, one every 150 ms, each on a connection of its own and waiting at most 30 s for its reply,
# and qv-upload-sender sends one 20 MiB upload (one attempt, at most 300 s). For each flood the
# benchmark prints how many probes were answered, the probe's median, 95th percentile and longest
# time, whether the upload completed and in how long, and how often the flood's peers were closed
# and connected again. Everything stays on loopback and ends by itself (the flood stops once the
# last probe and the upload have ended).
# QV_SERVER_BASELINE=/path/to/quorvanta-server runs another build (an older one, say) in the same
# run, as the first row of each flood.
#
# The floods, as silent:one-byte:ClientHello peer counts:
#   2000:0:0      2,000 silent peers
#   0:300:300     600 stalled peers
#   2000:200:200  2,000 silent peers and 400 stalled ones
# Target for each: every probe answered, 95th percentile under 1 s, and the upload completes.
#
# QV_BENCH_FLOODS sets the floods (default the three above), QV_BENCH_PROBES the number of probes
# (default 150), QV_BENCH_MB the upload's size in MiB (default 20); QV_BUILD_DIR names an existing
# build folder to use instead of building the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >/dev/null
# shellcheck source=scripts/service-double.sh
. scripts/service-double.sh
build_server_and_peers

read -r -a floods <<<"${QV_BENCH_FLOODS:-2000:0:0 0:300:300 2000:200:200}"
probes=${QV_BENCH_PROBES:-150}
size_mb=${QV_BENCH_MB:-20}
out=$PWD/bench/out/flood
servers=()
[ -n "${QV_SERVER_BASELINE:-}" ] && servers+=("$QV_SERVER_BASELINE")
build=$(realpath "$build")
servers+=("$build/src/quorvanta-server")
sender=$build/tools/upload-sender/qv-upload-sender
export QT_QPA_PLATFORM=offscreen

# Holds peers at port $1, each connecting again once closed, until file $5 exists (at most 300 s):
# $2 silent ones, $3 that send one byte and stall, $4 that send a TLS ClientHello and stall. Prints
# how many times a peer was closed and connected again.
flood() {
  python3 - "$@" <<'PY'
import os, resource, selectors, socket, ssl, sys, time
port, stop = int(sys.argv[1]), sys.argv[5]
kinds = [(int(sys.argv[2]), b""), (int(sys.argv[3]), b"\x16")]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
try:
    context.wrap_bio(incoming, outgoing).do_handshake()
except ssl.SSLWantReadError:
    pass
kinds.append((int(sys.argv[4]), outgoing.read()))
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
selector = selectors.DefaultSelector()
# A peer with something to send waits until it is connected, sends it once and then only reads.
def connect(payload):
    peer = socket.socket()
    peer.setblocking(False)
    peer.connect_ex(("127.0.0.1", port))
    selector.register(peer, selectors.EVENT_WRITE if payload else selectors.EVENT_READ, payload)
for count, payload in kinds:
    for _ in range(count):
        connect(payload)
again = 0
end = time.monotonic() + 300
while time.monotonic() < end and not os.path.exists(stop):
    for key, events in selector.select(0.2):
        peer, payload = key.fileobj, key.data
        try:
            if events & selectors.EVENT_WRITE:
                if peer.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    peer.send(payload)
                    selector.modify(peer, selectors.EVENT_READ, payload)
                    continue
            elif peer.recv(4096):
                continue
        except BlockingIOError:
            continue
        except OSError:
            pass
        selector.unregister(peer)
        peer.close()
        connect(payload)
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

# Uploads file $3 to port $1 with token $2 in one attempt of at most 300 s; prints "complete in N s"
# or "failed".
upload() {
  local temp=$out/run/data/Quorvanta/$2 started status=0
  started=$(date +%s.%N)
  timeout 300 "$sender" --openssl --port "$1" --certificate "$temp/qv.crt" --token "$2" \
    --juuid bench-flood --jobnumber 1 --cuuid demo-client-1 "$3" >"$out/upload.out" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && grep -qx complete "$out/upload.out" && cmp -s "$3" "$temp/ZIP/bench-flood.zip"; then
    awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "complete in %.1f s\n", b - a }'
  else
    echo failed
  fi
}

mkdir -p "$out"
file=$out/payload.bin
head -c "${size_mb}M" /dev/urandom >"$file"
echo "$probes probes, one ${size_mb} MiB upload; load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-52s %-13s %9s %9s %8s %8s %-20s %12s\n' server "flood s:1:CH" answered "probe p50" p95 max upload "peers closed"
for spec in "${floods[@]}"; do
  IFS=: read -r silent one_byte hello <<<"$spec"
  for binary in "${servers[@]}"; do
    (
      # A subshell does not keep the EXIT trap: this one ends what it started.
      trap stop_started EXIT
      start_server_at "$out/run" "$binary"
      # The client list arrives just after it is asked for; until then uploads are left unanswered.
      sleep 2
      rm -f "$out/stop"
      flood "$upload_port" "$silent" "$one_byte" "$hello" "$out/stop" >"$out/flood.out" &
      flooder=$!
      pids+=("$flooder")
      # The flood has reached the server.
      sleep 3
      upload "$upload_port" "$token" "$file" >"$out/upload.result" &
      uploader=$!
      read -r -a figures < <(probe "$upload_port" "$token" "$probes")
      wait "$uploader"
      touch "$out/stop"
      wait "$flooder"
      printf '%-52s %-13s %9s %9s %8s %8s %-20s %12s\n' "$binary" "$spec" "${figures[@]}" \
        "$(cat "$out/upload.result")" "$(cat "$out/flood.out")"
    )
  done
done
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
