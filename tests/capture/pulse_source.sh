# Sourced by tests that record from a microphone: a private PulseAudio
# server with its own runtime directory, state and HOME (whose .asoundrc
# sends ALSA's default device to it); its default source is a pipe source
# that the test feeds in real time.
#
#   pulse_start WORK   starts the server in WORK (HOME must be set); returns
#                      1, with the server's log on stdout, when it did not
#                      start
#   pulse_feed FILE    feeds FILE (16 kHz 16-bit mono raw) over and over,
#                      replacing what was fed before
#   pulse_stop         stops the feeder and the server
pulse_server_pid=""
pulse_feeder_pid=""
pulse_fifo=""

pulse_start() {
  local work=$1
  mkdir -p "$work/run" "$work/state"
  chmod 700 "$work/run"
  export XDG_RUNTIME_DIR="$work/run" PULSE_RUNTIME_PATH="$work/run/pulse"
  export PULSE_STATE_PATH="$work/state" PULSE_SERVER="unix:$work/run/native"
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$HOME/.asoundrc"
  pulse_fifo="$work/mic.fifo"
  cat > "$work/server.pa" <<PA
load-module module-native-protocol-unix socket=$work/run/native auth-anonymous=1
load-module module-null-sink sink_name=out
load-module module-pipe-source source_name=mic file=$pulse_fifo format=s16le rate=16000 channels=1
set-default-source mic
PA
  pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
    --system=no --log-target=stderr 2>"$work/pulse.log" &
  pulse_server_pid=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  cat "$work/pulse.log"
  return 1
}

# Writes FILE to the pipe source in 100 ms pieces, in real time, over and
# over (the pipe source itself takes data as fast as it comes). The pace
# follows the clock, not the sum of the pauses: a feeder that was held up
# by a busy machine catches up instead of falling behind for good.
pulse_feed_loop() {
  local file=$1 pieces start sent=0 ahead
  pieces=$(( $(stat -c %s "$file") / 3200 ))
  exec 3>"$pulse_fifo"
  start=${EPOCHREALTIME/./}
  while :; do
    for ((i = 0; i < pieces; i++)); do
      dd if="$file" bs=3200 skip="$i" count=1 status=none >&3
      sent=$((sent + 100000))
      ahead=$((start + sent - ${EPOCHREALTIME/./}))
      if ((ahead > 0)); then sleep "$(printf '0.%06d' "$ahead")"; fi
    done
  done
}

pulse_feed() {
  [ -n "$pulse_feeder_pid" ] && kill "$pulse_feeder_pid" 2>/dev/null && wait "$pulse_feeder_pid" 2>/dev/null || true
  pulse_feed_loop "$1" &
  pulse_feeder_pid=$!
}

pulse_stop() {
  [ -n "$pulse_feeder_pid" ] && kill "$pulse_feeder_pid" 2>/dev/null || true
  [ -n "$pulse_server_pid" ] && kill "$pulse_server_pid" 2>/dev/null && wait "$pulse_server_pid" 2>/dev/null || true
}
