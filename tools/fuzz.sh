#!/usr/bin/env bash
# A long fuzzing campaign of one target of tests/fuzz.
# Usage: tools/fuzz.sh TARGET [RUNS] [LIBFUZZER-FLAGS...]
#   TARGET  the target's name (json, wav, ...; with or without "_fuzz")
#   RUNS    inputs to try; -1 (the default) runs until stopped
# The campaign's corpus grows in build-fuzz/corpus/TARGET (started from the
# committed seeds, which it never changes); crashing inputs land in
# build-fuzz/artifacts/TARGET/. The fuzz build is made first when missing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: tools/fuzz.sh TARGET [RUNS] [LIBFUZZER-FLAGS...]" >&2
  echo "targets: $(cd "$root/tests/fuzz" && ls ./*_fuzz.cpp | sed 's|./||; s|_fuzz.cpp||' | tr '\n' ' ')" >&2
  exit 2
fi
name=${1%_fuzz}
runs=${2:--1}
shift $(( $# >= 2 ? 2 : 1 ))
binary="$root/build-fuzz/bin/${name}_fuzz"
seeds="$root/tests/fuzz/corpus/$name"
if [ ! -d "$seeds" ]; then
  echo "tools/fuzz.sh: no target named $name" >&2
  exit 2
fi
if [ ! -x "$binary" ] || [ -n "${TALVANE_FUZZ_REBUILD:-}" ]; then
  bash "$root/scripts/bootstrap.sh"
  bash "$root/scripts/build_fuzz.sh"
fi
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi
corpus="$root/build-fuzz/corpus/$name"
artifacts="$root/build-fuzz/artifacts/$name"
mkdir -p "$corpus" "$artifacts"
exec "$binary" "$corpus" "$seeds" -runs="$runs" -timeout=60 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$@"
