#!/usr/bin/env bash
# Upload benchmark: sends a 1 GB file through the server's upload listener over loopback TLS with
# the upload sender, and the same file through a socat TLS pipe (socat receiving into a file), in
# alternating rounds of one run. Prints the best throughput of each, their ratio (target: at least
# 1.0) and the growth of the server's resident memory from idle to its peak (target: under 64 MB).
#
# QV_BENCH_MB sets the file size in MiB (default 1024), QV_BENCH_ROUNDS the rounds (default 3);
# QV_BUILD_DIR names an existing build folder to use instead of building the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=${QV_BUILD_DIR:-build/default}
if [ -z "${QV_BUILD_DIR:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target qv-reception-harness qv-upload-sender >/dev/null
fi
size_mb=${QV_BENCH_MB:-1024}
rounds=${QV_BENCH_ROUNDS:-3}
token=0123456789abcdef0123456789abcdef
cuuid=bench-client
out=bench/out/upload
rm -rf "$out"
mkdir -p "$out"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_listening() {
  for _ in $(seq 200); do
    ss -ltnH "sport = :$1" | grep -q . && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

file=$out/payload.bin
head -c "${size_mb}M" /dev/urandom >"$file"
bytes=$(stat -c %s "$file")
cat "$file" >/dev/null

# The server: the upload listener with the state a login and a client list give it.
port=$(free_port)
"$build/tools/reception-harness/qv-reception-harness" --port "$port" --data "$out/server" --token "$token" \
  --cuuid "$cuuid" >"$out/harness.out" &
harness=$!
pids+=("$harness")
for _ in $(seq 200); do grep -q '^ready' "$out/harness.out" && break; sleep 0.05; done
certificate=$(awk '/^ready/ { print $2 }' "$out/harness.out")
[ -n "$certificate" ] || { echo "the harness did not start" >&2; exit 1; }
idle_kb=$(kb "$harness" VmRSS)
received=$out/server/Quorvanta/$token/ZIP

upload_through_server() {
  local juuid=bench-job-$1 start
  sync
  start=$(now)
  "$build/tools/upload-sender/qv-upload-sender" --port "$port" --certificate "$certificate" --token "$token" \
    --juuid "$juuid" --jobnumber "$1" --cuuid "$cuuid" "$file" >"$out/sender.out" 2>&1
  server_s=$(since "$start")
  cmp "$file" "$received/$juuid.zip"
  rm "$received/$juuid.zip"
}

# The reference: socat receiving over TLS with the same certificate into a file.
send_through_socat() {
  local socat_port receiver start
  socat_port=$(free_port)
  sync
  socat -u "OPENSSL-LISTEN:$socat_port,reuseaddr,cert=$certificate,verify=0" "OPEN:$out/socat.bin,creat,trunc" &
  receiver=$!
  pids+=("$receiver")
  wait_listening "$socat_port"
  start=$(now)
  socat -u "OPEN:$file" "OPENSSL:127.0.0.1:$socat_port,verify=0"
  wait "$receiver"
  socat_s=$(since "$start")
  cmp "$file" "$out/socat.bin"
  rm "$out/socat.bin"
}

best_server=0
best_socat=0
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    upload_through_server "$round"
    send_through_socat
  else
    send_through_socat
    upload_through_server "$round"
  fi
  echo "round $round: server $(rate "$server_s") MB/s, socat $(rate "$socat_s") MB/s"
  best_server=$(max "$best_server" "$(rate "$server_s")")
  best_socat=$(max "$best_socat" "$(rate "$socat_s")")
done
peak_kb=$(kb "$harness" VmHWM)

growth_mb=$(awk -v p="$peak_kb" -v i="$idle_kb" 'BEGIN { printf "%.1f", (p - i) / 1024 }')
echo "file:                  $bytes bytes, best of $rounds rounds"
echo "server upload:         ${best_server} MB/s"
echo "socat TLS pipe:        ${best_socat} MB/s"
echo "throughput ratio:      $(awk -v a="$best_server" -v b="$best_socat" 'BEGIN { printf "%.2f", a / b }') (target >= 1.0)"
echo "server RSS growth:     ${growth_mb} MB (idle $((idle_kb / 1024)) MB, peak $((peak_kb / 1024)) MB; target < 64 MB)"
rm -f "$file"
