#!/usr/bin/env bash
# Installs the punctuation and capitalisation model for Talvane:
# model.int8.onnx and tokenizer.json go into
#   $HOME/Library/Application Support/Talvane/models/pcs
#
# Usage:
#   scripts/install_pcs_model.sh DIR
#       copies DIR/model.int8.onnx and DIR/tokenizer.json
#   scripts/install_pcs_model.sh MODEL_URL TOKENIZER_URL
#       downloads the two files (https only)
#
# Each file is written to a temporary file beside its target, flushed to
# disk and renamed over the target, so the application never sees half a
# file. A running application picks the new files up the next time it loads
# the model (after it has been unloaded, e.g. by switching polishing off).
set -euo pipefail

die() {
  echo "install_pcs_model: $*" >&2
  exit 1
}

home=${HOME:-}
if [ -z "$home" ]; then home=$(getent passwd "$(id -u)" | cut -d: -f6); fi
[ -n "$home" ] || die "no home directory"
target="$home/Library/Application Support/Talvane/models/pcs"

case $# in
  1) mode=dir ;;
  2) mode=url ;;
  *) sed -n '2,16s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac

mkdir -p -- "$target"
temps=()
trap 'rm -f -- "${temps[@]}"' EXIT

# Fetches one file into a temporary file beside its target.
staged=()
stage_one() {
  local name=$1 source=$2
  local dest="$target/$name"
  if [ -d "$dest" ] && [ ! -L "$dest" ]; then die "$dest is a directory; remove it first"; fi
  local temp
  temp=$(mktemp "$target/.$name.XXXXXX")
  temps+=("$temp")
  if [ "$mode" = dir ]; then
    [ -f "$source" ] || die "$source is not a regular file"
    cat -- "$source" >"$temp"
  else
    curl --fail --silent --show-error --location --proto '=https' --proto-redir '=https' \
      --output "$temp" -- "$source" || die "download of $name failed: $source"
  fi
  [ -s "$temp" ] || die "$name is empty"
  chmod 0644 "$temp"
  sync -- "$temp"
  staged+=("$temp" "$dest")
}

if [ "$mode" = dir ]; then
  [ -d "$1" ] || die "$1 is not a directory"
  stage_one model.int8.onnx "$1/model.int8.onnx"
  stage_one tokenizer.json "$1/tokenizer.json"
else
  stage_one model.int8.onnx "$1"
  stage_one tokenizer.json "$2"
fi

# Both files are complete: only now replace the installed ones.
for ((i = 0; i < ${#staged[@]}; i += 2)); do
  mv -fT -- "${staged[i]}" "${staged[i + 1]}"
  echo "installed ${staged[i + 1]}"
done
sync -- "$target"
