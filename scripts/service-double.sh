# shellcheck shell=bash
# Sourced by scripts/demo.sh, scripts/check-durability.sh and the server's benchmarks: a run folder
# standing in for the user's home, the central-service double on a free port, and the server's
# settings pointing at it in debug mode.
# Sets pids (processes ended on exit), service_port and token (the server's first identity token).

pids=()
stop_started() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_started EXIT

# Waits up to $1 seconds for the command that follows to succeed; says what it waited for if not.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq "$((seconds * 10))"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "timed out after $seconds s waiting for: $*" >&2
  return 1
}

# Sets build to QV_BUILD_DIR, an existing build folder, or else builds the server and its two test
# peers in the default preset's folder.
build_server_and_peers() {
  build=${QV_BUILD_DIR:-build/default}
  if [ -z "${QV_BUILD_DIR:-}" ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default --target quorvanta-server qv-service-double qv-upload-sender >/dev/null
  fi
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Makes the run folder $1 (emptied first) and points HOME and the XDG folders into it.
prepare_run_folder() {
  local run=$1
  rm -rf "$run"
  mkdir -p "$run/config/Quorvanta" "$run/data" "$run/home" "$run/app" "$run/runtime" "$run/replies"
  chmod 700 "$run/runtime"
  export HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_RUNTIME_DIR="$run/runtime"
}

# Starts the double from build folder $2 with the replies of demo/replies/, which name upload port
# $3, logging its requests to $1/service-requests.jsonl; sets service_port.
start_service_double() {
  local run=$1 build=$2 upload_port=$3 reply
  for reply in demo/replies/*.xml; do
    sed "s/%port%/$upload_port/" "$reply" >"$run/replies/$(basename "$reply")"
  done
  "$build/tools/service-double/qv-service-double" --port 0 --replies "$run/replies" \
    --ca-out "$run/service-ca.pem" --log "$run/service-requests.jsonl" >"$run/service.out" 2>&1 &
  pids+=($!)
  if ! wait_for 10 grep -q "listening on" "$run/service.out"; then
    cat "$run/service.out" >&2
    return 1
  fi
  service_port=$(sed -n 's/^listening on //p' "$run/service.out")
}

# Writes server.ini with fresh tokens and app folder $1/app, and the debug-override file that sends
# the server to the double with debug level $2; sets token.
write_server_settings() {
  local run=$1 level=$2
  token=$(openssl rand -hex 16)
  (
    umask 077
    printf '[identity]\nsuuid=%s\nsuuid2=%s\n[service]\nhost=127.0.0.1\nca_file=%s\n[paths]\napp_dir=%s\n' \
      "$token" "$(openssl rand -hex 16)" "$run/service-ca.pem" "$run/app" >"$run/config/Quorvanta/server.ini"
    printf '::%s:127.0.0.1:%s' "$level" "$service_port" >"$run/app/_hidden_grey_fox_by_a_quiet_mills_.txt"
  )
}

# Starts server binary $2 in run folder $1 (emptied first) with a double of its own, at debug level
# 0, and waits until it answers the probe and has asked for its clients; sets upload_port,
# server_started (its process id) and token.
start_server_at() {
  local run=$1 binary=$2
  prepare_run_folder "$run"
  upload_port=$(free_port)
  start_service_double "$run" "$build" "$upload_port"
  write_server_settings "$run" 0
  "$binary" >"$run/server.out" 2>&1 &
  server_started=$!
  pids+=("$server_started")
  wait_for 30 "$build/tools/upload-sender/qv-upload-sender" --port "$upload_port" --probe --token "$token"
  wait_for 30 grep -q '"command":"get_clients"' "$run/service-requests.jsonl"
}
