#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite in build/, then the
# unit and decoder tests once more in build-asan/, where the project's own
# code is built with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (third-party code is not instrumented). Every
# sanitizer finding fails its test. Then every fuzz target runs over its
# seeds plus a fixed number of new inputs in build-fuzz/. Arguments go to
# the first two ctest runs;
# TALVANE_JOBS caps the parallel jobs (default: every processor).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TALVANE_JOBS:-$(nproc)}
bash "$root/scripts/bootstrap.sh"
export TALVANE_SKIP_BOOTSTRAP=1 TALVANE_JOBS=$jobs
bash "$root/scripts/build.sh"
TALVANE_BUILD_DIR=build-asan bash "$root/scripts/build.sh" -DTALVANE_SANITIZE=address,undefined
bash "$root/scripts/build_fuzz.sh"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" "$@" || status=$?
echo "--- sanitizer build (build-asan): unit and decoder tests"
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" "$@" || status=$?
echo "--- fuzz build (build-fuzz): every target over its seeds and a fixed number of new inputs"
ctest --test-dir "$root/build-fuzz" --output-on-failure -j "$jobs" || status=$?
exit "$status"
