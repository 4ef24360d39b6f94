#!/usr/bin/env bash
# Synthesises the speech fixtures of the recognition tests and the
# benchmark with espeak-ng and shapes them with sox, as raw 32-bit float
# mono samples at 16 kHz (*.f32) in the directory $1:
#   speech.f32         a short Russian phrase
#   speech_padded.f32  the same with one second of silence before and after
#   noise.f32          two seconds of white noise
#   tone.f32           two seconds of a 440 Hz tone
#   bench_5s.f32, bench_30s.f32  continuous speech cut to 5 and 30 seconds
set -euo pipefail
out=${1:?usage: make_test_speech.sh OUTPUT_DIR}
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

to_f32=(-r 16000 -c 1 -e floating-point -b 32 -t raw)

espeak-ng -v ru -s 150 -w "$scratch/phrase.wav" "Привет мир, это проверка распознавания речи."
sox -V1 "$scratch/phrase.wav" "${to_f32[@]}" "$out/speech.f32"
sox -V1 "$scratch/phrase.wav" "${to_f32[@]}" "$out/speech_padded.f32" pad 1 1
sox -V1 -n -r 16000 -c 1 "${to_f32[@]}" "$out/noise.f32" synth 2 whitenoise vol 0.3
sox -V1 -n -r 16000 -c 1 "${to_f32[@]}" "$out/tone.f32" synth 2 sine 440 vol 0.5

espeak-ng -v ru -s 160 -g 1 -w "$scratch/long.wav" \
  "Голосовой ввод позволяет диктовать текст в любое приложение. Нажмите сочетание клавиш, говорите, \
   нажмите его ещё раз, и распознанный текст появится там, где стоит курсор. Распознавание работает \
   на самом компьютере, без отправки звука в сеть. Перед распознаванием программа находит в записи \
   участки речи и отбрасывает тишину, чтобы модель не тратила время впустую. Затем текст получает \
   знаки препинания и заглавные буквы. Длинные записи можно распознавать по частям прямо во время \
   диктовки, а файлы со звуком и видео можно расшифровать целиком."
sox -V1 "$scratch/long.wav" "${to_f32[@]}" "$out/bench_5s.f32" trim 0 5
sox -V1 "$scratch/long.wav" "$scratch/long2.wav" repeat 2
sox -V1 "$scratch/long2.wav" "${to_f32[@]}" "$out/bench_30s.f32" trim 0 30
