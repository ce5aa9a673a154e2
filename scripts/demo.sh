#!/usr/bin/env bash
# Runs the server on the bundled demo set-up: installs what it needs, builds, writes a demo settings
# file and folders under demo/run/, starts the server for a bounded time (QV_DEMO_SECONDS, 20 by
# default) and then says what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

echo "== Building"
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null

run="$PWD/demo/run"
mkdir -p "$run/config/Quorvanta" "$run/data" "$run/home" "$run/app" "$run/runtime"
chmod 700 "$run/runtime"
export HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_RUNTIME_DIR="$run/runtime"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

settings="$run/config/Quorvanta/server.ini"
if [ ! -f "$settings" ]; then
  umask 077
  cat >"$settings" <<INI
[identity]
suuid=$(openssl rand -hex 16)
suuid2=$(openssl rand -hex 16)
[service]
host=127.0.0.1
[paths]
app_dir=$run/app
INI
  umask 022
fi
# Debug mode: the debug page, the log up to level 2 and the central service on this machine.
printf '::2:127.0.0.1:65000' >"$run/app/_hidden_grey_fox_by_a_quiet_mills_.txt"
chmod 600 "$run/app/_hidden_grey_fox_by_a_quiet_mills_.txt"

seconds="${QV_DEMO_SECONDS:-20}"
echo "== Starting quorvanta-server for ${seconds}s (settings: $settings)"
status=0
timeout -s TERM "$seconds" ./build/default/src/quorvanta-server || status=$?

suuid=$(sed -n 's/^suuid=//p' "$settings")
temp="$run/data/Quorvanta/$suuid"
echo "== What happened"
if [ "$status" -eq 124 ] || [ "$status" -eq 0 ]; then
  echo "The server started, waited for its login to the central service and was stopped after ${seconds}s."
else
  echo "The server stopped with status $status (see its message above)."
fi
if [ -d "$temp" ]; then
  echo "Its folder for uploads: $temp"
  ls -la "$temp"
  echo "Certificate given to senders (qv.crt):"
  openssl x509 -in "$temp/qv.crt" -noout -subject -enddate
fi
[ "$status" -eq 124 ] || [ "$status" -eq 0 ]
