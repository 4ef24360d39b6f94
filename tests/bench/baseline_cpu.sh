#!/usr/bin/env bash
# Recognition on the x86-64 baseline processor: the bench program transcribes
# the test phrase under qemu-x86_64 -cpu qemu64 (SSE2 and SSE3, no SSE4, no
# AVX) with the scripted model and must print its text, from a WAV file and
# from a FLAC file (through the FFmpeg decoder library). Any code of ours or
# of a library that needs more than the baseline dies there with SIGILL.
#
#   baseline_cpu.sh BENCH MODEL SPEECH_DIR
set -euo pipefail
bench=${1:?usage: baseline_cpu.sh BENCH MODEL SPEECH_DIR}
model=${2:?}
speech=${3:?}
if ! command -v qemu-x86_64 >/dev/null; then
  echo "qemu-x86_64 is missing: scripts/bootstrap.sh installs it (package qemu-user)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
settings="$work/home/Library/Application Support/Talvane"
mkdir -p "$settings"
python3 -c 'import json, sys; print(json.dumps({"whisper_model_path": sys.argv[1], "language": "ru"}))' \
  "$model" > "$settings/config.json"
sox -V1 -r 16000 -c 1 -e floating-point -b 32 -t raw "$speech/speech.f32" "$work/speech.wav"

sox -V1 "$work/speech.wav" "$work/speech.flac"

for input in speech.wav speech.flac; do
  status=0
  HOME="$work/home" qemu-x86_64 -cpu qemu64 "$bench" "$work/$input" > "$work/out" 2> "$work/err" || status=$?
  if [ "$status" != 0 ] || ! grep -qx "transcript: привет мир это проверка" "$work/out"; then
    echo "bench under qemu64 on $input exited with $status"
    cat "$work/out" "$work/err"
    exit 1
  fi
  echo "bench under qemu64 on $input: $(grep '^transcript:' "$work/out")"
done
