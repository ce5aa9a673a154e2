#!/usr/bin/env bash
# Fails when any tracked C++ source differs from what clang-format makes of it with the
# committed .clang-format. Fix with: clang-format -i <file>...
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=$(command -v clang-format-14 || command -v clang-format) || {
  echo "check-format: clang-format is not installed (./scripts/install-deps.sh installs it)" >&2
  exit 1
}
if git ls-files -z '*.cpp' '*.h' | xargs -0 -r "$clang_format" --dry-run --Werror; then
  echo "check-format: all sources formatted"
else
  echo "check-format: run clang-format -i on the files above" >&2
  exit 1
fi
