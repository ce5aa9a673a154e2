#!/usr/bin/env bash
# Installs a finished build (default build/ci) into a temporary prefix and checks the installed
# tree, then makes the Debian package from the same build, shows its contents and dependencies and
# runs lintian on it.
set -euo pipefail
cd "$(dirname "$0")/.."
trap 'echo "check-install: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
build=${1:-build/ci}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-install: $*" >&2
  exit 1
}

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
revision=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$revision" ] || fail "the package version has no Debian revision"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --strip >/dev/null

installed=(bin/quorvanta-server bin/qvzip share/applications/quorvanta-server.desktop
  share/icons/hicolor/scalable/apps/quorvanta-server.svg
  share/man/man1/quorvanta-server.1.gz share/man/man1/qvzip.1.gz
  share/metainfo/com.quorvanta.server.metainfo.xml lib/systemd/user/quorvanta-server.service
  share/doc/quorvanta-server/copyright share/doc/quorvanta-server/changelog.Debian.gz)
for file in "${installed[@]}"; do
  [ -s "$prefix/$file" ] || fail "$file is not installed"
done
for size in 16 22 24 32 48 64 128 256 512; do
  png=share/icons/hicolor/${size}x${size}/apps/quorvanta-server.png
  file -b "$prefix/$png" | grep -q "^PNG image data, $size x $size," || fail "$png is no $size x $size PNG"
done
desktop-file-validate "$prefix/share/applications/quorvanta-server.desktop" || fail "invalid desktop entry"
grep -q '^Keywords=.' "$prefix/share/applications/quorvanta-server.desktop" || fail "the desktop entry has no Keywords"
appstreamcli validate --no-net "$prefix/share/metainfo/com.quorvanta.server.metainfo.xml" >/dev/null ||
  fail "appstreamcli does not accept the metainfo: $(appstreamcli validate --no-net \
    "$prefix/share/metainfo/com.quorvanta.server.metainfo.xml" 2>&1)"
copyright=$prefix/share/doc/quorvanta-server/copyright
for pattern in '^Upstream-Name: Quorvanta Server$' '^Copyright: .*Quorvanta' 'All rights reserved'; do
  grep -q "$pattern" "$copyright" || fail "the copyright file lacks $pattern"
done
gzip -t "$prefix/share/doc/quorvanta-server/changelog.Debian.gz" || fail "changelog.Debian.gz is no gzip file"
unit=$prefix/lib/systemd/user/quorvanta-server.service
for line in ExecStart=quorvanta-server Environment=QT_QPA_PLATFORM=offscreen Restart=on-failure WantedBy=default.target; do
  grep -qxF "$line" "$unit" || fail "the systemd unit lacks $line"
done
# A user unit can only order itself after, or pull in, units that the user manager has.
for name in $(sed -nE 's/^(After|Before|Wants|Requires|BindsTo|WantedBy)=//p' "$unit"); do
  [ -e "/usr/lib/systemd/user/$name" ] || fail "the systemd unit names $name, which the user manager lacks"
done

# Hardening: position-independent, relocations read-only and bound at start, stack canaries and
# fortified libc calls; stripped by --strip.
# The tools' output is read whole: with pipefail, grep -q ending a pipe early fails the pipe.
for binary in bin/quorvanta-server bin/qvzip; do
  elf=$prefix/$binary
  grep -qE 'Type:\s+DYN' <<<"$(readelf -hW "$elf")" || fail "$binary is not position-independent"
  grep -q GNU_RELRO <<<"$(readelf -lW "$elf")" || fail "$binary has no RELRO segment"
  grep -qE 'BIND_NOW|FLAGS.*\bNOW\b' <<<"$(readelf -dW "$elf")" || fail "$binary is not linked with -z now"
  symbols=$(nm -D "$elf")
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$binary has no stack protector"
  grep -qE ' __[a-z]+_chk(@|$)' <<<"$symbols" || fail "$binary calls no fortified libc function"
  grep -q ', stripped' <<<"$(file -b "$elf")" || fail "$binary is not stripped"
done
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

version_text=$("$prefix/bin/quorvanta-server" --version)
[ "$version_text" = "Quorvanta Server $version" ] ||
  fail "quorvanta-server --version printed: $version_text"

echo hello >"$work/note.txt"
"$prefix/bin/qvzip" create "$work/note.zip" "$work/note.txt" >/dev/null
"$prefix/bin/qvzip" list "$work/note.zip" | grep -q "note.txt" || fail "the installed qvzip does not work"
echo "check-install: installed tree in order"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$work/package/quorvanta-server_${version}-${revision}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb")"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for path in "${installed[@]}"; do
  grep -q " ./usr/$path\$" <<<"$contents" || fail "the package lacks /usr/$path"
done
for package in libc6 libqt6core6 libqt6network6 libqt6widgets6 libqt6dbus6 libssl3 libqt6svg6; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "the package does not depend on $package"
done
apt-get install --simulate "$deb" >/dev/null || fail "apt cannot install $(basename "$deb")"
# Errors fail the check; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors in $(basename "$deb")"
echo "check-install: $(basename "$deb") in order"
