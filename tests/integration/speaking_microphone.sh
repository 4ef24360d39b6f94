# Sourced after x_session_enter by the tests that dictate: a private
# PulseAudio server (pulse_source.sh) whose default source says "Привет мир,
# это проверка распознавания речи." (espeak-ng, Russian) over and over.
# Exits 77 when no sound server can run here; stops it when the script ends.
source "$(dirname "${BASH_SOURCE[0]}")/../capture/pulse_source.sh"
trap pulse_stop EXIT

if ! command -v pulseaudio >/dev/null; then echo "skipped: pulseaudio is not installed"; exit 77; fi
if ! pulse_start "$work" > "$work/pulse-start.log"; then
  echo "skipped: the PulseAudio server did not start"; cat "$work/pulse-start.log"; exit 77
fi
espeak-ng -v ru -s 150 -w "$work/phrase.wav" "Привет мир, это проверка распознавания речи."
sox -V1 "$work/phrase.wav" -r 16000 -c 1 -e signed-integer -b 16 -t raw "$work/speech.raw" pad 0.2 0.6
pulse_feed "$work/speech.raw"
