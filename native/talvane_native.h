/* Small native functions with C linkage: the permission answers the
 * start-up sequence and the paste need, and the decoding of an audio or
 * video file into mono 32-bit float samples. None keeps state between
 * calls and none logs. */
#ifndef TALVANE_NATIVE_H
#define TALVANE_NATIVE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The result of talvane_decode_audio. On success `error` is null and the
 * three other fields are set; on failure `samples` is null, `count` and
 * `sample_rate` are 0 and `error` is normally a text. A record whose
 * `samples` is null, or whose `count` or `sample_rate` is 0, is a failure
 * even when `error` is null. The record, its samples and its error are
 * released together by talvane_decode_free. */
typedef struct DecodedAudio {
  float* samples;
  size_t count;
  uint32_t sample_rate;
  char* error;
} DecodedAudio;

/* 1 when the process may drive other applications' input (always so on
 * X11: there is no Accessibility trust), 0 when not, -1 when asking failed. */
int32_t talvane_request_ax_prompt(void);

/* Whether the process may post keyboard events: the display offers XTest.
 * Never prompts. */
bool talvane_preflight_post_event(void);

/* Asks for the right to post keyboard events; X11 has no prompt, so this
 * answers as talvane_preflight_post_event. */
bool talvane_request_post_event(void);

/* Decodes the first audio stream of the file at `path` (UTF-8) into mono
 * 32-bit float samples at the file's own rate. Null only when the record
 * itself cannot be allocated. Blocks until the whole file is decoded. */
DecodedAudio* talvane_decode_audio(const char* path);

/* Releases a record of talvane_decode_audio; null does nothing. */
void talvane_decode_free(DecodedAudio* audio);

#ifdef __cplusplus
}
#endif

#endif
