#!/usr/bin/env bash
# Checks the formatting, builds everything and runs every test: the whole project with warnings
# as errors and clang-tidy over it and the order of its syncs checked under strace, then the whole
# project again with clang under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer,
# with the fuzzers of the zip library, the upload header and the central service's replies.
set -euo pipefail
cd "$(dirname "$0")/.."
trap 'echo "test.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
./scripts/install-deps.sh
./scripts/check-format.sh

export QT_QPA_PLATFORM=offscreen
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci
./scripts/check-install.sh build/ci
./scripts/check-durability.sh build/ci
./scripts/check-tidy.sh

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
