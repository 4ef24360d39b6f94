// talvane_decode_audio and talvane_decode_free over the decoder library,
// loaded on the first decoding (where the program's run path says) and kept
// for the life of the process.
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>

#include "native/media_decoder.h"
#include "platform/program_library.h"

namespace {

struct Decoder {
  TalvaneMediaDecodeAudio decode = nullptr;
  TalvaneMediaDecodeFree release = nullptr;
  std::string failure;  // why the library could not be used
};

const Decoder& decoder() {
  static const Decoder loaded = [] {
    Decoder d;
    auto library = talvane::load_program_library(TALVANE_MEDIA_LIBRARY);
    if (library) {
      d.decode = reinterpret_cast<TalvaneMediaDecodeAudio>(::dlsym(*library, "talvane_media_decode_audio"));
      d.release = reinterpret_cast<TalvaneMediaDecodeFree>(::dlsym(*library, "talvane_media_decode_free"));
    }
    if (!d.decode || !d.release) {
      d.decode = nullptr;
      d.release = nullptr;
      d.failure = std::string("Не удалось загрузить декодер аудио: ") +
                  (library ? std::string("в ") + TALVANE_MEDIA_LIBRARY + " нет его функций" : library.error());
    }
    return d;
  }();
  return loaded;
}

}  // namespace

extern "C" DecodedAudio* talvane_decode_audio(const char* path) {
  const Decoder& d = decoder();
  if (d.decode) return d.decode(path);
  auto* audio = static_cast<DecodedAudio*>(std::calloc(1, sizeof(DecodedAudio)));
  if (audio) audio->error = strdup(d.failure.c_str());
  return audio;
}

extern "C" void talvane_decode_free(DecodedAudio* audio) {
  if (!audio) return;
  const Decoder& d = decoder();
  if (d.release) {  // then every record came from the library
    d.release(audio);
    return;
  }
  std::free(audio->samples);
  std::free(audio->error);
  std::free(audio);
}
