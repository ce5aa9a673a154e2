#!/usr/bin/env bash
# Upload benchmark on the real server: quorvanta-server (window offscreen) logged in at the
# central-service double, receiving 1, 8 and 40 concurrent uploads of a generated file over
# loopback TLS, against as many concurrent socat TLS pipes (socat receiving into files) in the same
# run, plain and durable (each received file is then flushed with fdatasync, as the server flushes
# an archive before "complete"). Each round is repeated and the median total throughput is
# compared. During the server's rounds the port probe is sent every 50 ms and the server's resident
# memory is sampled. The probe client runs as a process of its own at a raised priority (nice -10;
# without root, nice says it cannot and runs it at the script's own), so that the probe's time is
# the server's and not that of a client starving for the processor beside 40 senders.
#
# Both columns time the same span: from the first connection's start to the last byte on disk.
# The sender's Qt process takes a noticeable time to start and to exit, so each sender prints when
# its connection opened and when "complete" arrived, which the server sends only once the whole
# archive is in the file; the server's round runs from the earliest opening to the latest
# "complete". socat starts and exits in a few milliseconds, so its round runs from just before its
# senders are launched until its receivers, which have closed (and, durable, flushed) their files,
# have exited: that counts socat's own start and exit against socat.
#
# Targets: 1, 8 and 40 uploads >= 1.0x as many durable pipes in total; the probe's 95th percentile
# under 50 ms while 40 uploads stream; resident memory growth under 2 MB per connection.
#
# QV_SERVER_BASELINE=/path/to/quorvanta-server times another build of the server (an older one,
# say) in the same rounds, as one more column; each server has its own run folder and double.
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
# shellcheck source=scripts/service-double.sh
. scripts/service-double.sh
build_server_and_peers

baseline=${QV_SERVER_BASELINE:-}
size_mb=${QV_BENCH_MB:-50}
read -r -a sender_flags <<<"${QV_BENCH_SENDER_FLAGS---openssl}"
repeats=${QV_BENCH_REPEATS:-3}
counts=${QV_BENCH_COUNTS:-1 8 40}
out=$PWD/bench/out/upload
rm -rf "$out"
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
sender="$build/tools/upload-sender/qv-upload-sender"

# Each server runs in its own run folder ($out/<name>) with its own central-service double, in debug
# mode pointed at it.
declare -A server_pid server_port server_token server_run
start_server() {
  local name=$1 binary=$2 run=$out/$1
  start_server_at "$run" "$binary"
  server_pid[$name]=$server_started server_port[$name]=$upload_port server_token[$name]=$token
  server_run[$name]=$run
}
servers=(server)
start_server server "$build/src/quorvanta-server"
if [ -n "$baseline" ]; then
  servers+=(baseline)
  start_server baseline "$baseline"
fi
# The client list arrives just after it is asked for; until then uploads are left unanswered.
sleep 2

# Sends the probe to server $1 every 50 ms and samples its memory until $2 appears; prints the 95th
# percentile and the longest of the probes in milliseconds and the highest resident memory in kB.
watch_server() {
  nice -n -10 python3 - "${server_port[$1]}" "${server_token[$1]}" "${server_pid[$1]}" "$2" <<'PY'
import math, os, socket, ssl, sys, time
port, token, pid, stop = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
times, peak = [], 0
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
    times.append((time.monotonic() - start) * 1000)
    peak = max(peak, rss())
    if os.path.exists(stop):
        break
    time.sleep(0.05)
times.sort()
print(f"{times[math.ceil(0.95 * len(times)) - 1]:.0f} {times[-1]:.0f} {peak}")
PY
}

job=0
# Uploads the file $2 times at once through server $1 as jobs $3 + 1 to $3 + $2; prints seconds,
# the probe's 95th percentile and longest, and RSS growth per connection.
server_round() {
  local name=$1 n=$2 job=$3 stop=$out/stop seconds idle watcher first=$(($3 + 1)) i
  local run=${server_run[$1]} temp=${server_run[$1]}/data/Quorvanta/${server_token[$1]}
  rm -f "$stop"
  idle=$(kb "${server_pid[$name]}" VmRSS)
  watch_server "$name" "$stop" >"$out/watch.out" &
  watcher=$!
  sync
  local senders=()
  for i in $(seq "$n"); do
    job=$((job + 1))
    "$sender" "${sender_flags[@]}" --port "${server_port[$name]}" --certificate "$temp/qv.crt" \
      --token "${server_token[$name]}" --juuid "bench-$job" --jobnumber "$job" --cuuid demo-client-1 \
      "$file" >"$out/sender-$job.out" 2>&1 &
    senders+=($!)
  done
  for pid in "${senders[@]}"; do wait "$pid"; done
  seconds=$(for i in $(seq "$first" "$job"); do cat "$out/sender-$i.out"; done |
    awk '$1 == "connection" && $2 == "from" { if (!n++ || $3 < a) a = $3; if ($5 > b) b = $5 }
         END { if (n != '"$n"') exit 1; print b - a }')
  touch "$stop"
  wait "$watcher"
  for i in $(seq "$first" "$job"); do
    local waiting=$temp/ZIP/bench-$i.zip kept=$run/app/ZIP/$i.zip
    if [ -f "$waiting" ]; then cmp "$file" "$waiting"; else cmp "$file" "$kept"; fi
    rm -f "$waiting" "$kept"
  done
  read -r p95 longest peak <"$out/watch.out"
  echo "$seconds $p95 $longest $(((peak - idle) / n))"
}

# Receives one pipe on port $1 into file $2 with certificate $3; with $4 = durable the file is then
# flushed (fdatasync), as the server flushes an archive before "complete".
socat_receive() {
  socat -u "OPENSSL-LISTEN:$1,reuseaddr,cert=$3,verify=0" "OPEN:$2,creat,trunc"
  if [ "$4" = durable ]; then sync -d "$2"; fi
}

# Sends the file $2 times at once through socat TLS pipes, plain or ($1 = durable) durable; prints
# seconds.
socat_round() {
  local kind=$1 n=$2 start i receivers=() senders=() ports=()
  local certificate=${server_run[server]}/data/Quorvanta/${server_token[server]}/qv.crt
  for i in $(seq "$n"); do
    ports+=("$(free_port)")
    socat_receive "${ports[-1]}" "$out/socat/$i.bin" "$certificate" "$kind" &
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
highest() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'; }

echo "sender: qv-upload-sender ${sender_flags[*]}"
echo "file: $bytes bytes per upload; median of $repeats; load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "server: $build/src/quorvanta-server${baseline:+; baseline: $baseline}"
# The probe with no upload running, for comparison with the rounds.
for name in "${servers[@]}"; do
  rm -f "$out/stop"
  (sleep 1 && touch "$out/stop") &
  read -r idle_p95 idle_longest _ <<<"$(watch_server "$name" "$out/stop")"
  echo "probe of $name with no upload running: 95th percentile $idle_p95 ms, longest $idle_longest ms"
done
echo
echo "Total throughput in MB/s (median); ratios against the durable socat pipes; probe in ms as"
echo "95th percentile / longest over all repeats; RSS growth per connection of the server."
header="| Uploads | socat | durable socat"
rule="|---|---|---"
for name in "${servers[@]}"; do
  header+=" | $name | $name / durable | $name probe"
  rule+="|---|---|---"
done
[ -z "$baseline" ] || header+=" | server / baseline" rule+="|---"
echo "$header | RSS growth per conn. |"
echo "$rule|---|"
for n in $counts; do
  declare -A rates=() p95s=() longests=()
  growth=0
  for r in $(seq "$repeats"); do
    # Each repeat runs the servers and the pipes in another row of a balanced Latin square (rows
    # reversed after the first pass), so that none always runs first or last while the machine
    # warms up, and none always follows the same one: a round slows the next (the disk is still
    # busy with its writes and with discarding its deleted files), and a plain rotation put that
    # cost on the same column every time.
    mapfile -t order < <(printf '%s\n' "${servers[@]}" socat durable | awk -v r="$r" '
      { v[NR - 1] = $0 }
      END {
        k = NR; row = (r - 1) % k; reverse = int((r - 1) / k) % 2
        for (j = 0; j < k; j++) s[j] = v[((j == 0 ? 0 : j % 2 ? (j + 1) / 2 : k - j / 2) + row) % k]
        for (j = 0; j < k; j++) print s[reverse ? k - 1 - j : j]
      }')
    for column in "${order[@]}"; do
      case $column in
        socat | durable)
          rates[$column]+="$(rate "$n" "$(socat_round "$column" "$n")") " ;;
        *)
          read -r s p95 longest kb_per <<<"$(server_round "$column" "$n" "$job")"
          job=$((job + n))
          rates[$column]+="$(rate "$n" "$s") "
          p95s[$column]=$(highest "${p95s[$column]:-0}" "$p95")
          longests[$column]=$(highest "${longests[$column]:-0}" "$longest")
          if [ "$column" = server ]; then growth=$(highest "$growth" "$kb_per"); fi ;;
      esac
    done
  done
  declare -A medians=()
  for column in "${servers[@]}" socat durable; do
    # shellcheck disable=SC2086
    medians[$column]=$(printf '%s\n' ${rates[$column]} | median)
  done
  line="| $n | ${medians[socat]} | ${medians[durable]}"
  for name in "${servers[@]}"; do
    line+=" | ${medians[$name]} | $(ratio "${medians[$name]}" "${medians[durable]}")"
    line+=" | ${p95s[$name]} / ${longests[$name]}"
  done
  [ -z "$baseline" ] || line+=" | $(ratio "${medians[server]}" "${medians[baseline]}")"
  echo "$line | $(awk -v k="$growth" 'BEGIN { printf "%.2f MB", k / 1024 }') |"
  unset rates p95s longests medians
done
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$file"
