# Microphone input: PortAudio, and ALSA itself to keep its diagnostics out of
# the log (JACK's message functions are looked up at run time, as JACK is
# there only when PortAudio or ALSA's JACK plugin brings it).
pkg_check_modules(TALVANE_AUDIO REQUIRED IMPORTED_TARGET portaudio-2.0 alsa)
list(APPEND TALVANE_CORE_LIBS PkgConfig::TALVANE_AUDIO)
