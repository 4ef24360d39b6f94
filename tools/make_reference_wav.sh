#!/usr/bin/env bash
# Makes assets/reference.wav, the recording the benchmark recognises: a
# Russian and an English sentence synthesised by espeak-ng, joined by sox,
# as 16 kHz mono 16-bit PCM cut or padded to exactly 188,890 samples
# (11.805625 s). Run from anywhere; writes to $1 or to assets/ of the repo.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/assets/reference.wav}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

espeak-ng -v ru -s 155 -w "$scratch/ru.wav" \
  "Проверка скорости распознавания. Программа слушает этот отрывок и печатает его как текст."
espeak-ng -v en-us -s 160 -w "$scratch/en.wav" \
  "This is a short benchmark recording in English and Russian."

fmt=(-r 16000 -c 1 -b 16 -e signed-integer)
sox -V1 "$scratch/ru.wav" "${fmt[@]}" "$scratch/ru16.wav"
sox -V1 "$scratch/en.wav" "${fmt[@]}" "$scratch/en16.wav"
sox -V1 -n "${fmt[@]}" "$scratch/gap.wav" trim 0 0.4
sox -V1 "$scratch/ru16.wav" "$scratch/gap.wav" "$scratch/en16.wav" "$scratch/joined.wav"
# Pad with silence, then cut to the exact length.
sox -V1 "$scratch/joined.wav" "${fmt[@]}" "$out" pad 0 12 trim 0 188890s
