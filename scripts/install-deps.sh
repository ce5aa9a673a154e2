#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the packaging, the benchmarks and the demo need.
# Quick when everything is already present.
set -euo pipefail
fail() {
  echo "install-deps: $*" >&2
  exit 1
}

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qcoro-qt6-dev libgl-dev
  zlib1g-dev libisal-dev libssl-dev libgtest-dev
  zip unzip libarchive-tools python3 openssl socat strace clang libclang-rt-14-dev
  fonts-dejavu-core dbus-daemon xvfb
  librsvg2-bin libqt6svg6 desktop-file-utils dpkg-dev file man-db
  clang-format clang-tidy appstream lintian binutils systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "run this as root, or install sudo, to install: ${missing[*]}"
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq || fail "apt-get update failed"
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
  fail "apt-get could not install: ${missing[*]}"
