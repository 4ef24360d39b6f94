#!/usr/bin/env bash
# One fuzz target as a test: runs it over its seed corpus, then over RUNS
# new inputs (fixed seed, so a run repeats). New corpus entries go to a
# scratch directory that is removed afterwards; a crashing input is kept in
# ARTIFACTS (the output names it). Progress lines and the suggested dictionary are left out of the output.
# Usage: run_target.sh BINARY SEEDS ARTIFACTS RUNS
set -uo pipefail
binary=$1 seeds=$2 artifacts=$3 runs=$4
# Stack traces name functions and lines.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts" "$scratch/new"
"$binary" "$scratch/new" "$seeds" -runs="$runs" -seed=1 -timeout=60 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 >"$scratch/log" 2>&1
status=$?
grep -v -e '^#[0-9]' -e '^"' -e 'recommended dictionary' "$scratch/log"
exit "$status"
