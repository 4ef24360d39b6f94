#!/usr/bin/env bash
# Configures and builds everything into build/ (after bootstrap).
# Arguments go to cmake's configure step. TALVANE_BUILD_DIR names another
# build directory under the source tree (scripts/test.sh builds build-asan/
# with -DTALVANE_SANITIZE=address,undefined); TALVANE_JOBS caps the parallel
# jobs (default: every processor); TALVANE_SKIP_BOOTSTRAP=1 skips bootstrap.
# Warnings in the project's own code are errors here (TALVANE_WERROR), as
# they are not in a plain cmake build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "${TALVANE_SKIP_BOOTSTRAP:-}" = 1 ] || bash "$root/scripts/bootstrap.sh"
build="$root/${TALVANE_BUILD_DIR:-build}"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TALVANE_BUILD_TYPE:-RelWithDebInfo}" \
  -DTALVANE_WERROR=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j "${TALVANE_JOBS:-$(nproc)}"
