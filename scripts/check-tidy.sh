#!/usr/bin/env bash
# Runs clang-tidy (the committed .clang-tidy) over the sources of src/ and tools/, in parallel,
# with the compile commands of the ci build. Fails on any finding.
#   scripts/check-tidy.sh                   every source file of src/ and tools/
#   scripts/check-tidy.sh FILE...           only these (e.g. $(git diff --name-only main))
# Headers are checked through the sources that include them.
set -euo pipefail
cd "$(dirname "$0")/.."
trap 'echo "check-tidy: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

build=build/ci
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset ci >/dev/null
fi
# Generated sources (moc, resources) must exist before clang-tidy can parse the files using them.
cmake --build --preset ci --target autogen >/dev/null

clang_tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || {
  echo "check-tidy: clang-tidy is not installed (./scripts/install-deps.sh installs it)" >&2
  exit 1
}
if [ $# -gt 0 ]; then
  files=()
  for f in "$@"; do
    case "$f" in
      src/*.cpp | tools/*.cpp) [ -f "$f" ] && files+=("$f") ;;
    esac
  done
else
  mapfile -t files < <(git ls-files 'src/*.cpp' 'tools/*.cpp')
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check-tidy: no source file of src/ or tools/ to check"
  exit 0
fi

# clang does not know g++'s -fcoroutines (C++20 has coroutines anyway): drop it from a copy.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
sed 's/ -fcoroutines\b//g' "$build/compile_commands.json" >"$db/compile_commands.json"

jobs=${QV_TIDY_JOBS:-$(nproc)}
[ "$jobs" -gt 4 ] && jobs=4
log=$db/tidy.log
if printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n 4 "$clang_tidy" -p "$db" --quiet >"$log" 2>&1; then
  echo "check-tidy: ${#files[@]} files clean"
else
  grep -E 'warning:|error:' -A3 "$log" >&2 || cat "$log" >&2
  echo "check-tidy: findings above" >&2
  exit 1
fi
