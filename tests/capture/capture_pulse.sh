#!/usr/bin/env bash
# Records through the program's PortAudio capture from a private PulseAudio
# server. The server runs with its own runtime directory, state and HOME
# (whose .asoundrc sends ALSA's default device to it), its default source is
# a pipe source fed in real time from this script:
#   1. espeak-ng speech (shaped by sox to 16 kHz 16-bit mono): the recording,
#      at 16 kHz, must be as long as the time recorded and hold speech;
#   2. digital silence: the capture must reopen the stream and send rec-hint.
# Exits 77 (skipped) only when the sound server cannot be started.
set -euo pipefail
probe=${1:?usage: capture_pulse.sh CAPTURE_PULSE_PROBE}

work=$(mktemp -d /tmp/talvane-pulse-XXXXXX)
server_pid=""
feeder_pid=""
cleanup() {
  [ -n "$feeder_pid" ] && kill "$feeder_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/run" "$work/state"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PULSE_RUNTIME_PATH="$work/run/pulse"
export PULSE_STATE_PATH="$work/state" PULSE_SERVER="unix:$work/run/native"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$HOME/.asoundrc"
fifo="$work/mic.fifo"
cat > "$work/server.pa" <<EOF
load-module module-native-protocol-unix socket=$work/run/native auth-anonymous=1
load-module module-null-sink sink_name=out
load-module module-pipe-source source_name=mic file=$fifo format=s16le rate=16000 channels=1
set-default-source mic
EOF

if ! command -v pulseaudio >/dev/null; then
  echo "capture_pulse: SKIPPED: pulseaudio is not installed"
  exit 77
fi
pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
  --system=no --log-target=stderr 2>"$work/pulse.log" &
server_pid=$!
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "capture_pulse: SKIPPED: the PulseAudio server did not start:"
  cat "$work/pulse.log"
  exit 77
fi

# Writes FILE to the pipe source in 100 ms pieces, in real time, over and
# over (the pipe source itself takes data as fast as it comes).
feed() {
  local file=$1 pieces
  pieces=$(( $(stat -c %s "$file") / 3200 ))
  exec 3>"$fifo"
  while :; do
    for ((i = 0; i < pieces; i++)); do
      dd if="$file" bs=3200 skip="$i" count=1 status=none >&3
      sleep 0.1
    done
  done
}
start_feed() {
  [ -n "$feeder_pid" ] && kill "$feeder_pid" 2>/dev/null && wait "$feeder_pid" 2>/dev/null || true
  feed "$1" &
  feeder_pid=$!
}

espeak-ng -v ru -s 150 -w "$work/phrase.wav" "Привет мир, это проверка распознавания речи."
sox -V1 "$work/phrase.wav" -r 16000 -c 1 -e signed-integer -b 16 -t raw "$work/speech.raw" pad 0 0.3
head -c 32000 /dev/zero > "$work/zeros.raw"

failed=0

start_feed "$work/speech.raw"
sleep 0.5
out=$(timeout 30 "$probe" speech 4 2>"$work/probe.log") || { cat "$work/probe.log"; exit 1; }
echo "speech: $out"
read -r samples seconds level loud <<<"$(sed -E 's/samples=([0-9]+) seconds=([0-9.]+) level=([0-9.]+) loud_windows=([0-9]+).*/\1 \2 \3 \4/' <<<"$out")"
# About four seconds at 16 kHz (the feeder runs a little slower than real
# time), loud over much of it.
if (( samples < 16000 * 3 || samples > 16000 * 6 )); then echo "FAIL: $samples samples for 4 s"; failed=1; fi
if (( loud < 10 )); then echo "FAIL: only $loud loud 100 ms windows"; failed=1; fi
if ! awk -v l="$level" 'BEGIN { exit !(l > 0.01) }'; then echo "FAIL: level $level"; failed=1; fi

start_feed "$work/zeros.raw"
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
