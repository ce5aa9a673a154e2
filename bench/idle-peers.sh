#!/usr/bin/env bash
# Idle-peer benchmark on the real server: quorvanta-server (window offscreen) logged in at the
# central-service double while 400 TLS peers finish the handshake and send nothing. Meanwhile the
# port probe is sent every 200 ms for 10 s and one upload header is sent; the benchmark prints the
# probe's median, 95th percentile and longest time and how long the upload waited for "offset:".
# QV_SERVER_BASELINE=/path/to/quorvanta-server runs another build (an older one, say) in the same
# run, as the first row.
#
# Target: no probe slower than 1 s, and the upload's "offset:" within 1 s, whatever idle peers do.
#
# QV_BENCH_IDLE sets the number of idle peers (default 400); QV_BENCH_PLAIN=1 makes them plain TCP
# peers that send nothing at all; QV_BENCH_NOFILE=N sets the server's limit on open files to N once
# it runs; QV_BUILD_DIR names an existing build folder to use instead of building the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >/dev/null
# shellcheck source=scripts/service-double.sh
. scripts/service-double.sh
build_server_and_peers

idle=${QV_BENCH_IDLE:-400}
servers=()
[ -n "${QV_SERVER_BASELINE:-}" ] && servers+=("$QV_SERVER_BASELINE")
build=$(realpath "$build")
servers+=("$build/src/quorvanta-server")
export QT_QPA_PLATFORM=offscreen

# Holds $3 idle peers (plain TCP when $4 is 1, else TLS) at port $1, then probes with token $2 and sends one upload header; prints
# the probe's median, 95th percentile and longest time and the wait for "offset:", in ms.
measure() {
  python3 - "$@" <<'PY'
import socket, ssl, sys, threading, time
port, token, count, plain = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
held = []
def hold():
    try:
        raw = socket.create_connection(("127.0.0.1", port), timeout=30)
        held.append(raw if plain else context.wrap_socket(raw))
    except OSError:
        pass
openers = [threading.Thread(target=hold) for _ in range(count)]
for opener in openers:
    opener.start()
time.sleep(3)
def exchange(request, until):
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
            with context.wrap_socket(raw) as tls:
                tls.sendall(request)
                reply = b""
                while until not in reply:
                    piece = tls.recv(4096)
                    if not piece:
                        break
                    reply += piece
    except OSError:
        pass
    return (time.monotonic() - start) * 1000
probes = []
end = time.monotonic() + 10
while time.monotonic() < end:
    probes.append(exchange(f"GET /{token}/check_port HTTP/1.0\r\n\r\n".encode(), b"SUCCESSFUL"))
    time.sleep(0.2)
offset = exchange(f"_QV3+_HEADER+_QV3-_:{token}:bench-idle:1:demo-client-1:10".encode(), b"offset:")
probes.sort()
print(f"{probes[len(probes) // 2]:.0f} {probes[int(len(probes) * 0.95)]:.0f} {probes[-1]:.0f} {offset:.0f}")
for opener in openers:
    opener.join()
PY
}

printf '%-60s %8s %8s %8s %10s\n' server "probe p50" p95 max "offset: ms"
for binary in "${servers[@]}"; do
  (
    # A subshell does not keep the EXIT trap: this one ends what it started.
    trap stop_started EXIT
    start_server_at "$PWD/bench/out/idle-peers" "$binary"
    [ -n "${QV_BENCH_NOFILE:-}" ] && prlimit --pid "$server_started" --nofile="$QV_BENCH_NOFILE:$QV_BENCH_NOFILE"
    sleep 2
    read -r -a figures < <(measure "$upload_port" "$token" "$idle" "${QV_BENCH_PLAIN:-0}")
    printf '%-60s %8s %8s %8s %10s\n' "$binary" "${figures[@]}"
  )
done
