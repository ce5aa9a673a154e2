#!/usr/bin/env bash
# Runs the server's main job on the bundled demo: a stand-in for the central service on this
# machine, the server pointed at it, and one sample job uploaded by the sender tool. Ends with the
# job's folder and the add_job the central service received. Everything lives under demo/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

echo "== Building"
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
bin="$PWD/build/default"

run="$PWD/demo/run"
rm -rf "$run"
mkdir -p "$run/config/Quorvanta" "$run/data" "$run/home" "$run/app" "$run/runtime" "$run/replies"
chmod 700 "$run/runtime"
export HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_RUNTIME_DIR="$run/runtime"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "(no display: the window runs under the offscreen platform)"
  export QT_QPA_PLATFORM=offscreen
fi

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq "$((seconds * 5))"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

echo "== Starting the central-service stand-in"
upload_port=$(free_port)
for reply in demo/replies/*.xml; do
  sed "s/%port%/$upload_port/" "$reply" >"$run/replies/$(basename "$reply")"
done
"$bin/tools/service-double/qv-service-double" --port 0 --replies "$run/replies" \
  --ca-out "$run/service-ca.pem" --log "$run/service-requests.jsonl" >"$run/service.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q "listening on" "$run/service.out"
service_port=$(sed -n 's/^listening on //p' "$run/service.out")
echo "listening on port $service_port"

suuid=$(openssl rand -hex 16)
umask 077
cat >"$run/config/Quorvanta/server.ini" <<INI
[identity]
suuid=$suuid
suuid2=$(openssl rand -hex 16)
[service]
host=127.0.0.1
ca_file=$run/service-ca.pem
[paths]
app_dir=$run/app
INI
# Debug mode: the debug page, the log up to level 2, and the central service at the stand-in.
printf '::2:127.0.0.1:%s' "$service_port" >"$run/app/_hidden_grey_fox_by_a_quiet_mills_.txt"
umask 022

echo "== Starting quorvanta-server"
"$bin/src/quorvanta-server" >"$run/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
sender="$bin/tools/upload-sender/qv-upload-sender"
if ! wait_for 30 "$sender" --port "$upload_port" --probe --token "$suuid"; then
  echo "The server did not open its upload port; its output:" >&2
  cat "$run/server.out" >&2
  exit 1
fi
wait_for 30 grep -q '"command":"get_clients"' "$run/service-requests.jsonl"
echo "logged in, client list asked for; listening for uploads on port $upload_port"

echo "== Uploading the sample job"
(cd demo/sample-job && zip -qr "$run/sample-job.zip" .)
# Until the client list has arrived the server leaves an upload unanswered; the sender tries again.
for attempt in $(seq 10); do
  "$sender" --port "$upload_port" --token "$suuid" --juuid demo-job-1 --jobnumber 1001 \
    --cuuid demo-client-1 "$run/sample-job.zip" && break
  [ "$attempt" -eq 10 ] && exit 1
  sleep 1
done

echo "== Waiting for the job to be unpacked and reported"
if ! wait_for 60 grep -q '"command":"add_job"' "$run/service-requests.jsonl"; then
  echo "No add_job reached the central service; the server's output:" >&2
  cat "$run/server.out" >&2
  exit 1
fi
kill -TERM "$server_pid"
wait "$server_pid"

echo "== The job's folder"
find "$run/app/Jobs" -print | sed "s|^$run/||" | sort
echo "== The add_job the central service received"
grep '"command":"add_job"' "$run/service-requests.jsonl"
