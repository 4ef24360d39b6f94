# FFmpeg: decoding of audio and video files for file transcription and bench.
pkg_check_modules(TALVANE_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
list(APPEND TALVANE_CORE_LIBS PkgConfig::TALVANE_FFMPEG)
