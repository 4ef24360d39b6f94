#!/usr/bin/env bash
# Runs a command with a stand-in microphone: a private PulseAudio server
# (tests/capture/pulse_source.sh, reached through ALSA's default device)
# whose default source is a steady 440 Hz tone, produced in real time.
# For the benchmarks that need a sound source, e.g.
#   tools/test_microphone.sh build/tools/bench_dictation --start 9
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,6p' "$0"; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d /tmp/talvane-microphone-XXXXXX)
export HOME="$work/home"
mkdir -p "$HOME"
source "$root/tests/capture/pulse_source.sh"
trap 'pulse_stop; rm -rf "$work"' EXIT
if ! pulse_start "$work" > "$work/pulse-start.log"; then
  echo "test_microphone: the PulseAudio server did not start"; cat "$work/pulse-start.log"; exit 1
fi
pactl load-module module-sine-source source_name=tone rate=48000 frequency=440 > /dev/null
pactl set-default-source tone
"$@"
