# Microphone input: PortAudio, and ALSA itself to keep its diagnostics out of
# the log.
pkg_check_modules(TALVANE_AUDIO REQUIRED IMPORTED_TARGET portaudio-2.0 alsa)
list(APPEND TALVANE_CORE_LIBS PkgConfig::TALVANE_AUDIO)
