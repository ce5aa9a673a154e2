#!/usr/bin/env bash
# Installs a finished build (default build/ci) into a temporary prefix and checks the installed
# tree, then makes the Debian package from the same build and shows its contents and dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-install: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/quorvanta-server bin/qvzip share/applications/quorvanta-server.desktop \
  share/icons/hicolor/scalable/apps/quorvanta-server.svg share/man/man1/quorvanta-server.1.gz \
  share/man/man1/qvzip.1.gz; do
  [ -s "$prefix/$file" ] || fail "$file is not installed"
done
for size in 16 22 24 32 48 64 128 256 512; do
  png=share/icons/hicolor/${size}x${size}/apps/quorvanta-server.png
  file -b "$prefix/$png" | grep -q "^PNG image data, $size x $size," || fail "$png is no $size x $size PNG"
done
desktop-file-validate "$prefix/share/applications/quorvanta-server.desktop" || fail "invalid desktop entry"
for page in quorvanta-server qvzip; do
  man_warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$man_warnings" ] || fail "manual page $page: $man_warnings"
done

# The first start of the installed server, with no settings file: the missing token stops it.
home=$work/home
mkdir "$home"
status=0
output=$(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
  timeout 120 "$prefix/bin/quorvanta-server" 2>&1) || status=$?
expected="quorvanta-server: Missing setting identity/suuid in $home/.config/Quorvanta/server.ini"
if [ "$status" -ne 1 ] || ! grep -qxF "$expected" <<<"$output"; then
  fail "the installed server in an empty home exited with status $status and said:
$output"
fi

echo hello >"$work/note.txt"
"$prefix/bin/qvzip" create "$work/note.zip" "$work/note.txt" >/dev/null
"$prefix/bin/qvzip" list "$work/note.zip" | grep -q "note.txt" || fail "the installed qvzip does not work"
echo "check-install: installed tree in order"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$work/package/quorvanta-server_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb")"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for path in ./usr/bin/quorvanta-server ./usr/bin/qvzip ./usr/share/applications/quorvanta-server.desktop \
  ./usr/share/icons/hicolor/scalable/apps/quorvanta-server.svg ./usr/share/man/man1/quorvanta-server.1.gz \
  ./usr/share/man/man1/qvzip.1.gz; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
for package in libc6 libqt6core6 libqt6network6 libqt6widgets6 libqt6dbus6 libssl3 libqt6svg6; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "the package does not depend on $package"
done
apt-get install --simulate "$deb" >/dev/null || fail "apt cannot install $(basename "$deb")"
echo "check-install: $(basename "$deb") in order"
