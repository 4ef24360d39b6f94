#!/usr/bin/env bash
# Decodes a stereo WAV, an MP3, an MP4 with sound and one without (a
# failure) with decode_once built with AddressSanitizer: fails on any leak
# (LeakSanitizer at exit) or memory error.
# Usage: decode_leak_check.sh <decode_once program>
set -euo pipefail
program=$1
dir=$(mktemp -d /tmp/talvane-leak-XXXXXX)
trap 'rm -rf "$dir"' EXIT
make() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@" </dev/null; }
tone="sine=frequency=440:sample_rate=44100:duration=0.5"
pic="testsrc=size=64x48:rate=10:duration=0.5"
make -f lavfi -i "$tone" -ac 2 -c:a pcm_s16le "$dir/stereo.wav"
make -f lavfi -i "$tone" -c:a libmp3lame "$dir/tone.mp3"
make -f lavfi -i "$pic" -f lavfi -i "$tone" -c:v mpeg4 -c:a aac -shortest "$dir/movie.mp4"
make -f lavfi -i "$pic" -c:v mpeg4 -an "$dir/silent.mp4"
ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" exec "$program" \
  "$dir/stereo.wav" "$dir/tone.mp3" "$dir/movie.mp4" "$dir/silent.mp4" "$dir/missing.wav"
