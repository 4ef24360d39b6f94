#!/usr/bin/env bash
# Configures and builds the fuzz build into build-fuzz/ (clang 16 with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer; see
# tests/fuzz). Run scripts/bootstrap.sh first (build.sh does).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DTALVANE_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$root/build-fuzz" -j "${TALVANE_JOBS:-$(nproc)}"
