#!/usr/bin/env bash
# Upload benchmark on the real server: quorvanta-server (window offscreen) logged in at the
# central-service double, receiving 1, 8 and 40 concurrent uploads of a generated file over
# loopback TLS, against as many concurrent socat TLS pipes (socat receiving into files) in the same
# run. Each round is repeated and the median total throughput is compared. During the server's
# rounds the port probe is sent every 50 ms and the server's resident memory is sampled.
#
# Both columns time the same span: from the first connection's start to the last byte on disk.
# The sender's Qt process takes a noticeable time to start and to exit, so each sender prints when
# its connection opened and when "complete" arrived, which the server sends only once the whole
# archive is in the file; the server's round runs from the earliest opening to the latest
# "complete". socat starts and exits in a few milliseconds, so its round runs from just before its
# senders are launched until its receivers, which have closed their files, have exited: that counts
# socat's own start and exit against socat.
#
# Targets: 1 upload >= 1.5x one socat pipe; 8 and 40 uploads >= 0.8x as many pipes in total; no probe
# slower than 50 ms while 8 uploads stream; resident memory growth under 2 MB per connection.
#
# The uploads are sent with qv-upload-sender --openssl, which writes through OpenSSL on a blocking
# socket: Qt's TLS socket copies each byte several times on its write side and would limit a single
# upload. QV_BENCH_SENDER_FLAGS="" sends through Qt's socket instead.
#
# QV_BENCH_MB sets the file size in MiB (default 50), QV_BENCH_REPEATS the repeats (default 3),
# QV_BENCH_COUNTS the rounds (default "1 8 40"); QV_BUILD_DIR names an existing build folder to use
# instead of building the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >/dev/null

build=${QV_BUILD_DIR:-build/default}
if [ -z "${QV_BUILD_DIR:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target quorvanta-server qv-service-double qv-upload-sender >/dev/null
fi
size_mb=${QV_BENCH_MB:-50}
read -r -a sender_flags <<<"${QV_BENCH_SENDER_FLAGS---openssl}"
repeats=${QV_BENCH_REPEATS:-3}
counts=${QV_BENCH_COUNTS:-1 8 40}
out=$PWD/bench/out/upload
. scripts/service-double.sh
prepare_run_folder "$out"
mkdir -p "$out/socat"
export QT_QPA_PLATFORM=offscreen

listening() { ss -ltnH "sport = :$1" | grep -q .; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

file=$out/payload.bin
head -c "${size_mb}M" /dev/urandom >"$file"
bytes=$(stat -c %s "$file")

# The central-service double and the server, in debug mode pointed at the double.
upload_port=$(free_port)
start_service_double "$out" "$build" "$upload_port"
write_server_settings "$out" 0
"$build/src/quorvanta-server" >"$out/server.out" 2>&1 &
server=$!
pids+=("$server")
sender="$build/tools/upload-sender/qv-upload-sender"
wait_for 30 "$sender" --port "$upload_port" --probe --token "$token"
wait_for 30 grep -q '"command":"get_clients"' "$out/service-requests.jsonl"
temp=$out/data/Quorvanta/$token
certificate=$temp/qv.crt
# The client list arrives just after it is asked for; until then uploads are left unanswered.
sleep 2

# Sends the probe every 50 ms and samples the server's memory until $1 appears; prints the longest
# probe in milliseconds and the highest resident memory in kB.
watch_server() {
  python3 - "$upload_port" "$token" "$server" "$1" <<'PY'
import os, socket, ssl, sys, time
port, token, pid, stop = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
longest = peak = 0
def rss():
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
while True:
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw) as tls:
            tls.sendall(f"GET /{token}/check_port HTTP/1.0\r\n\r\n".encode())
            while tls.recv(4096):
                pass
    longest = max(longest, (time.monotonic() - start) * 1000)
    peak = max(peak, rss())
    if os.path.exists(stop):
        break
    time.sleep(0.05)
print(f"{longest:.0f} {peak}")
PY
}

job=0
# Uploads the file $1 times at once through the server as jobs $2 + 1 to $2 + $1; prints seconds,
# longest probe and RSS growth per connection.
server_round() {
  local n=$1 job=$2 stop=$out/stop seconds idle watcher first=$(($2 + 1)) i
  rm -f "$stop"
  idle=$(kb "$server" VmRSS)
  watch_server "$stop" >"$out/watch.out" &
  watcher=$!
  sync
  local senders=()
  for i in $(seq "$n"); do
    job=$((job + 1))
    "$sender" "${sender_flags[@]}" --port "$upload_port" --certificate "$certificate" --token "$token" \
      --juuid "bench-$job" --jobnumber "$job" --cuuid demo-client-1 "$file" >"$out/sender-$job.out" 2>&1 &
    senders+=($!)
  done
  for pid in "${senders[@]}"; do wait "$pid"; done
  seconds=$(for i in $(seq "$first" "$job"); do cat "$out/sender-$i.out"; done |
    awk '$1 == "connection" && $2 == "from" { if (!n++ || $3 < a) a = $3; if ($5 > b) b = $5 }
         END { if (n != '"$n"') exit 1; print b - a }')
  touch "$stop"
  wait "$watcher"
  for i in $(seq "$first" "$job"); do
    local waiting=$temp/ZIP/bench-$i.zip kept=$out/app/ZIP/$i.zip
    if [ -f "$waiting" ]; then cmp "$file" "$waiting"; else cmp "$file" "$kept"; fi
    rm -f "$waiting" "$kept"
  done
  read -r longest peak <"$out/watch.out"
  echo "$seconds $longest $(((peak - idle) / n))"
}

# Sends the file $1 times at once through socat TLS pipes; prints seconds.
socat_round() {
  local n=$1 start i receivers=() senders=() ports=()
  for i in $(seq "$n"); do
    ports+=("$(free_port)")
    socat -u "OPENSSL-LISTEN:${ports[-1]},reuseaddr,cert=$certificate,verify=0" \
      "OPEN:$out/socat/$i.bin,creat,trunc" &
    receivers+=($!)
  done
  for port in "${ports[@]}"; do wait_for 10 listening "$port"; done
  sync
  start=$(now)
  for port in "${ports[@]}"; do
    socat -u "OPEN:$file" "OPENSSL:127.0.0.1:$port,verify=0" &
    senders+=($!)
  done
  for pid in "${senders[@]}" "${receivers[@]}"; do wait "$pid"; done
  since "$start"
  for i in $(seq "$n"); do cmp "$file" "$out/socat/$i.bin"; done
  rm -f "$out/socat/"*.bin
}

rate() { awk -v n="$1" -v b="$bytes" -v s="$2" 'BEGIN { printf "%.0f", n * b / s / 1e6 }'; }

# The probe with no upload running, for comparison with the rounds.
rm -f "$out/stop"
(sleep 1 && touch "$out/stop") &
read -r idle_probe _ <<<"$(watch_server "$out/stop")"
echo "sender: qv-upload-sender ${sender_flags[*]}"
echo "file: $bytes bytes per upload; median of $repeats; load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "longest probe with no upload running: $idle_probe ms"
printf '| %-18s | %-14s | %-18s | %-5s | %-16s | %-20s |\n' "Concurrent uploads" "server, total" \
  "socat pipes, total" "ratio" "longest probe" "RSS growth per conn."
printf '|%s|%s|%s|%s|%s|%s|\n' "--------------------" "----------------" "--------------------" "-------" \
  "------------------" "----------------------"
for n in $counts; do
  server_rates=() socat_rates=() longest=0 growth=0
  for r in $(seq "$repeats"); do
    if [ $((r % 2)) -eq 1 ]; then
      read -r s probe kb_per <<<"$(server_round "$n" "$job")"
      t=$(socat_round "$n")
    else
      t=$(socat_round "$n")
      read -r s probe kb_per <<<"$(server_round "$n" "$job")"
    fi
    job=$((job + n))
    server_rates+=("$(rate "$n" "$s")")
    socat_rates+=("$(rate "$n" "$t")")
    longest=$(awk -v a="$longest" -v b="$probe" 'BEGIN { print (b > a ? b : a) }')
    growth=$(awk -v a="$growth" -v b="$kb_per" 'BEGIN { print (b > a ? b : a) }')
  done
  server_mb=$(printf '%s\n' "${server_rates[@]}" | median)
  socat_mb=$(printf '%s\n' "${socat_rates[@]}" | median)
  printf '| %-18s | %-14s | %-18s | %-5s | %-16s | %-20s |\n' "$n" "$server_mb MB/s" "$socat_mb MB/s" \
    "$(awk -v a="$server_mb" -v b="$socat_mb" 'BEGIN { printf "%.2f", a / b }')" "$longest ms" \
    "$(awk -v k="$growth" 'BEGIN { printf "%.2f MB", k / 1024 }')"
done
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$file"
