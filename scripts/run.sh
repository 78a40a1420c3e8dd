#!/usr/bin/env bash
# Builds the program and runs the end-to-end job.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRPLS_SANITIZE=OFF >/dev/null
cmake --build build -j"$(nproc)"
build/bin/tests_e2e
