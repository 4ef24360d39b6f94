/* The entry points of libtalvane_media.so, the FFmpeg decoder. The
 * application reaches them through talvane_decode_audio and
 * talvane_decode_free (talvane_native.h), which load the library on first
 * use; they behave as those two. */
#ifndef TALVANE_MEDIA_DECODER_H
#define TALVANE_MEDIA_DECODER_H

#include "native/talvane_native.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TALVANE_MEDIA_LIBRARY "libtalvane_media.so"

#define TALVANE_MEDIA_EXPORT __attribute__((visibility("default")))

TALVANE_MEDIA_EXPORT DecodedAudio* talvane_media_decode_audio(const char* path);
TALVANE_MEDIA_EXPORT void talvane_media_decode_free(DecodedAudio* audio);

typedef DecodedAudio* (*TalvaneMediaDecodeAudio)(const char* path);
typedef void (*TalvaneMediaDecodeFree)(DecodedAudio* audio);

#ifdef __cplusplus
}
#endif

#endif
