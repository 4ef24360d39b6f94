#!/usr/bin/env bash
# scripts/install_pcs_model.sh from a directory: both files land as regular
# files; a directory in the way, a missing source file or a bad argument
# count leave the installed files as they were.
set -euo pipefail
script=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
dir="$HOME/Library/Application Support/Talvane/models/pcs"
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$script" "$fixtures" >/dev/null
cmp -s "$dir/model.int8.onnx" "$fixtures/model.int8.onnx" || fail "model not copied"
cmp -s "$dir/tokenizer.json" "$fixtures/tokenizer.json" || fail "tokenizer not copied"

# A source lacking the tokenizer: nothing is replaced, no temporary is left.
mkdir "$work/half"
printf 'other model' >"$work/half/model.int8.onnx"
if bash "$script" "$work/half" 2>/dev/null; then fail "a half source was accepted"; fi
cmp -s "$dir/model.int8.onnx" "$fixtures/model.int8.onnx" || fail "model replaced by a half install"
[ -z "$(find "$dir" -name '.*')" ] || fail "temporary files left behind"

# A directory where the model should be is refused, not filled.
rm "$dir/model.int8.onnx" && mkdir "$dir/model.int8.onnx"
if bash "$script" "$fixtures" 2>/dev/null; then fail "a directory target was accepted"; fi
[ -z "$(ls -A "$dir/model.int8.onnx")" ] || fail "something was put into the directory"

if bash "$script" 2>/dev/null; then fail "no arguments accepted"; fi
echo "install_pcs_model: ok"
