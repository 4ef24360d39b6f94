# FFmpeg: decoding of audio and video files for file transcription and bench.
# Only the decoder library (native/decode_audio.cpp, built in CMakeLists.txt)
# links it, so the application maps FFmpeg and its codec libraries only once
# it decodes a file.
pkg_check_modules(TALVANE_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
