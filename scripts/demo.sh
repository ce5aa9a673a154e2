#!/usr/bin/env bash
# Runs the server's main job on the bundled demo: a stand-in for the central service on this
# machine, the server pointed at it, and one sample job uploaded by the sender tool. Ends with the
# job's folder and the add_job the central service received. Everything lives under demo/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
trap 'echo "demo: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
./scripts/install-deps.sh

echo "== Building the server, the central-service stand-in and the upload sender"
cmake --preset default >/dev/null
cmake --build --preset default --target quorvanta-server qv-service-double qv-upload-sender
bin="$PWD/build/default"

run="$PWD/demo/run"
. scripts/service-double.sh
prepare_run_folder "$run"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "(no display: the window runs under the offscreen platform)"
  export QT_QPA_PLATFORM=offscreen
fi

echo "== Starting the central-service stand-in"
upload_port=$(free_port)
start_service_double "$run" "$bin" "$upload_port"
echo "listening on port $service_port"
# Debug mode: the debug page, the log up to level 2, and the central service at the stand-in.
write_server_settings "$run" 2

echo "== Starting quorvanta-server"
"$bin/src/quorvanta-server" >"$run/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
sender="$bin/tools/upload-sender/qv-upload-sender"
if ! wait_for 30 "$sender" --port "$upload_port" --probe --token "$token" ||
  ! wait_for 30 grep -q '"command":"get_clients"' "$run/service-requests.jsonl"; then
  echo "The server did not log in and open its upload port; its output:" >&2
  cat "$run/server.out" >&2
  exit 1
fi
echo "logged in, client list asked for; listening for uploads on port $upload_port"

echo "== Uploading the sample job"
(cd demo/sample-job && zip -qr "$run/sample-job.zip" .)
# Until the client list has arrived the server leaves an upload unanswered; the sender tries again.
for attempt in $(seq 10); do
  "$sender" --port "$upload_port" --token "$token" --juuid demo-job-1 --jobnumber 1001 \
    --cuuid demo-client-1 "$run/sample-job.zip" && break
  if [ "$attempt" -eq 10 ]; then
    echo "The sender could not upload the sample job; the server's output:" >&2
    cat "$run/server.out" >&2
    exit 1
  fi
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
