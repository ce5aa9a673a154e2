#!/usr/bin/env bash
# Builds everything and runs every test: the whole project with warnings as errors, then the
# zip library under AddressSanitizer and UndefinedBehaviorSanitizer with its fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
