#!/usr/bin/env bash
# Builds everything and runs every test, then builds the fuzz build and runs
# each fuzz target over its seeds plus a fixed number of new inputs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" "$@"
bash "$root/scripts/build_fuzz.sh"
ctest --test-dir "$root/build-fuzz" --output-on-failure -j "$(nproc)"
