// Decodes each file named on the command line once and releases the
// record: built with AddressSanitizer it shows that talvane_decode_free
// leaves nothing behind, on success and on failure alike.
#include <cstdio>

#include "native/talvane_native.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    DecodedAudio* audio = talvane_decode_audio(argv[i]);
    if (!audio) return 2;
    std::printf("%s: %zu samples at %u Hz%s%s\n", argv[i], audio->count, audio->sample_rate,
                audio->error ? ", " : "", audio->error ? audio->error : "");
    talvane_decode_free(audio);
  }
  return 0;
}
