#!/usr/bin/env bash
# Records through the program's PortAudio capture from a private PulseAudio
# server (pulse_source.sh) whose pipe source is fed in real time with:
#   1. espeak-ng speech (shaped by sox to 16 kHz 16-bit mono): the recording,
#      at 16 kHz, must be as long as the time recorded and hold speech;
#   2. digital silence: the capture must reopen the stream and send rec-hint.
# Exits 77 (skipped) only when the sound server cannot be started.
set -euo pipefail
probe=${1:?usage: capture_pulse.sh CAPTURE_PULSE_PROBE}

# A /dev/shm of the test's own, as in the display sessions: JACK keeps a
# database there that every initialisation of PortAudio opens, and a program
# killed elsewhere on the machine while holding its lock would hang the probe.
if [ "${TALVANE_CAPTURE_STAGE:-}" != private ] && command -v unshare >/dev/null &&
   unshare --mount true 2>/dev/null; then
  TALVANE_CAPTURE_STAGE=private exec unshare --mount --fork bash "${BASH_SOURCE[0]}" "$@"
fi
if [ "${TALVANE_CAPTURE_STAGE:-}" = private ]; then
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm 2>/dev/null || true
fi

work=$(mktemp -d /tmp/talvane-pulse-XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/pulse_source.sh"
cleanup() {
  pulse_stop
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home"
export HOME="$work/home"
if ! command -v pulseaudio >/dev/null; then
  echo "capture_pulse: SKIPPED: pulseaudio is not installed"
  exit 77
fi
if ! pulse_start "$work" > "$work/pulse-start.log"; then
  echo "capture_pulse: SKIPPED: the PulseAudio server did not start:"
  cat "$work/pulse-start.log"
  exit 77
fi

espeak-ng -v ru -s 150 -w "$work/phrase.wav" "Привет мир, это проверка распознавания речи."
sox -V1 "$work/phrase.wav" -r 16000 -c 1 -e signed-integer -b 16 -t raw "$work/speech.raw" pad 0 0.3
head -c 32000 /dev/zero > "$work/zeros.raw"

failed=0

pulse_feed "$work/speech.raw"
sleep 0.5
out=$(timeout 30 "$probe" speech 4 2>"$work/probe.log") || { cat "$work/probe.log"; exit 1; }
echo "speech: $out"
read -r samples seconds level loud <<<"$(sed -E 's/samples=([0-9]+) seconds=([0-9.]+) level=([0-9.]+) loud_windows=([0-9]+).*/\1 \2 \3 \4/' <<<"$out")"
# About four seconds at 16 kHz (the feeder runs a little slower than real
# time), loud over much of it.
if (( samples < 16000 * 3 || samples > 16000 * 6 )); then echo "FAIL: $samples samples for 4 s"; failed=1; fi
# Audio the sound system had to throw away because the callback fell behind.
overflows=$(grep -c 'поток: input overflow' "$work/probe.log" || true)
echo "input overflows: $overflows"
if (( overflows > 0 )); then echo "FAIL: $overflows input overflows"; failed=1; fi
if (( loud < 10 )); then echo "FAIL: only $loud loud 100 ms windows"; failed=1; fi
if ! awk -v l="$level" 'BEGIN { exit !(l > 0.01) }'; then echo "FAIL: level $level"; failed=1; fi

pulse_feed "$work/zeros.raw"
sleep 0.5
if out=$(timeout 40 "$probe" silence 2>"$work/probe.log"); then
  echo "silence: $out"
else
  echo "FAIL: no rec-hint for a silent microphone"
  failed=1
fi
grep '^\[capture\]' "$work/probe.log" || true
for line in "[capture] нулевой поток — рестарт стрима №1" "[capture] поток переоткрыт (рестарт №1)"; do
  grep -qF "$line" "$work/probe.log" || { echo "FAIL: missing log line: $line"; failed=1; }
done
exit "$failed"
