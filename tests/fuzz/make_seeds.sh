#!/usr/bin/env bash
# Writes the seed corpora of tests/fuzz/corpus/ that are not written by hand:
# small WAV files (python3's wave module and struct) and small media files
# (generated tones and test pictures from the ffmpeg command line, a few
# hundred bytes to a few KB). The decoder's seeds carry one leading byte that
# picks the file's extension (see decode_audio_fuzz.cpp). Run again to
# renew them; the output is committed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wav_dir="$here/corpus/wav"
media_dir="$here/corpus/decode_audio"
mkdir -p "$wav_dir" "$media_dir"

python3 - "$wav_dir" <<'EOF'
import struct, sys, os
out = sys.argv[1]

def chunk(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", len(body)) + body + pad

def fmt(code, channels, rate, bits, extensible=None):
    block = channels * bits // 8
    body = struct.pack("<HHIIHH", 0xFFFE if extensible else code, channels, rate, rate * block, block, bits)
    if extensible:
        body += struct.pack("<HHI", 22, bits, 3) + struct.pack("<H", code) + bytes.fromhex("000000001000800000aa00389b71")
    return chunk(b"fmt ", body)

def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body

seeds = {
    "pcm16_mono.wav": riff(fmt(1, 1, 16000, 16), chunk(b"data", struct.pack("<8h", 0, 1000, -1000, 32767, -32768, 5, 6, 7))),
    "pcm8_stereo.wav": riff(fmt(1, 2, 8000, 8), chunk(b"data", bytes([0x80, 0, 0xff, 0x40, 0x10, 0x20]))),
    "pcm24.wav": riff(fmt(1, 1, 22050, 24), chunk(b"data", bytes([0, 0, 0x80, 0xff, 0xff, 0x7f, 1, 2, 3]))),
    "pcm32_three.wav": riff(fmt(1, 3, 44100, 32), chunk(b"data", struct.pack("<6i", 1, -1, 2**31 - 1, -2**31, 7, 8))),
    "float32.wav": riff(fmt(3, 1, 48000, 32), chunk(b"data", struct.pack("<4f", 0.5, -0.25, 1.0, -1.0))),
    "float64.wav": riff(fmt(3, 2, 16000, 64), chunk(b"data", struct.pack("<4d", 0.125, -0.5, 0.0, 1.0))),
    "extensible.wav": riff(fmt(1, 2, 16000, 16, extensible=True), chunk(b"data", struct.pack("<4h", 1, 2, 3, 4))),
    "list_chunk.wav": riff(fmt(1, 1, 16000, 16), chunk(b"LIST", b"INFOISFT\x05\0\0\0talv"), chunk(b"data", struct.pack("<2h", 9, -9))),
    "cut_short.wav": riff(fmt(1, 1, 16000, 16), b"data" + struct.pack("<I", 1000) + struct.pack("<3h", 1, 2, 3)),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
EOF

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@" </dev/null; }
tone=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.1")
ff "${tone[@]}" -c:a pcm_s16le "$scratch/tone.wav"
ff "${tone[@]}" -c:a libmp3lame -b:a 8k "$scratch/tone.mp3"
ff "${tone[@]}" -c:a flac "$scratch/tone.flac"
ff "${tone[@]}" -c:a libvorbis -q:a 0 "$scratch/tone.ogg"
ff -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.1" -c:a libopus -b:a 6k "$scratch/tone.opus"
ff "${tone[@]}" -c:a aac -b:a 8k "$scratch/tone.m4a"
ff -f lavfi -i "testsrc=size=16x16:rate=5:duration=0.2" "${tone[@]}" -c:v mpeg4 -c:a aac -b:a 8k -shortest "$scratch/film.mp4"
ff "${tone[@]}" -c:a pcm_s16le -f matroska "$scratch/tone.mkv"
ff "${tone[@]}" -c:a aac -b:a 8k -f adts "$scratch/tone.aac"
ff "${tone[@]}" -c:a pcm_s16be "$scratch/tone.aiff"
ff "${tone[@]}" -c:a aac -b:a 8k -f mpegts "$scratch/tone.ts"
printf 'ffconcat version 1.0\nfile tone.wav\n' >"$scratch/list.ffconcat"
printf '#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ntone.ts\n#EXT-X-ENDLIST\n' >"$scratch/list.m3u8"

# The leading byte is the index of the extension in decode_audio_fuzz.cpp.
seed() {
  local index=$1 file=$2
  { printf "\\x$(printf %02x "$index")"; head -c 4096 "$scratch/$file"; } >"$media_dir/$file"
}
seed 0 tone.wav
seed 1 tone.mp3
seed 2 tone.flac
seed 3 tone.ogg
seed 4 tone.opus
seed 5 tone.m4a
seed 6 film.mp4
seed 7 tone.mkv
seed 9 tone.aac
seed 10 tone.aiff
seed 12 tone.ts
seed 13 list.m3u8
seed 14 list.ffconcat
