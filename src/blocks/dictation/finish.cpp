// Finishing a dictation: recognition (one-shot, or what the streaming
// worker collected), the trigger-word profile, the punctuation model or the
// language-model service, the pill hidden, the paste handed to the main
// thread and the "done" event.
#include <exception>

#include "blocks/dictation/dictation.h"
#include "blocks/dictation/paste.h"
#include "blocks/polish/polish.h"
#include "lib/log.h"
#include "platform/text.h"

namespace talvane {
namespace {

// A desk without an event sink drops the event, and a failed emit is ignored, so reporting can't
// stop the pipeline.
void send(const FinishRun& run, DictationEvent event) {
  if (run.desk.events) (void)emit_dictation(*run.desk.events, std::move(event));
}

// A run without a flag counts as not cancelled.
bool cancelled(const FinishRun& run) { return run.cancelled && run.cancelled->load(std::memory_order_acquire); }

// Ends the run without a paste. Hiding goes through hide_pill_for, so a failure of an older
// dictation leaves a newer one's pill on screen.
void fail(const FinishRun& run, std::string error) {
  run.dictation->hide_pill_for(run.desk, run.generation);
  send(run, DictationEvent{.stage = "error", .error = std::move(error)});
}

// The description of a failure that escaped the recognition step.
std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Something thrown that is not a std::exception carries no message, so a fixed text stands in.
    return "распознавание завершилось сбоем";
  }
}

// Both finishing paths end here once they have text. A mode that can't run (no key, "off", blank
// text) leaves `outcome` empty, and the recognized text goes out unchanged.
void polish_and_output(const FinishRun& run, Millis128 asr_ms, ProfileChoice choice) {
  const DictationDesk& desk = run.desk;
  const Config& config = run.config;
  // Catches a cancel that came during recognition: nothing is pasted and no event is sent, but
  // this dictation's override is still cleared.
  if (cancelled(run)) {
    log_line("dictation", "отмена: конвейер уже был запущен — вставки нет");
    run.dictation->clear_polish_override(run.generation);
    return;
  }
  // The pill's switch beats the setting: with polish_enabled true and the pill set to false, the
  // result is false. The value saved at stop counts once a newer dictation has taken over the live
  // override.
  const bool switched_on = run.dictation->polish_override_of(run.generation, run.polish_override).value_or(config.polish_enabled);
  const std::string mode = effective_polish_mode(config);
  std::string text = std::move(choice.text);

  DictationEvent done{.stage = "done", .asr_ms = asr_ms, .polish = false};
  std::optional<PolishOutcome> outcome;
  if (switched_on && mode != "off" && !text::trim(text).empty()) {
    if (mode == "pcs") {
      if (choice.prompt) log_line("pcs", "профиль-промпт игнорируется: PCS не меняет слова");
      send(run, DictationEvent{.stage = "polishing", .text = text, .asr_ms = asr_ms});
      // The punctuation model logs its own failure.
      outcome = desk.restore_punctuation(text);
    } else if (auto key = desk.api_key()) {
      // Sent only once a key was found, so without one the "polishing" stage never shows.
      send(run, DictationEvent{.stage = "polishing", .text = text, .asr_ms = asr_ms});
      outcome = desk.polish(config, *key, text, choice.prompt);
      if (!outcome->polished)
        logf("polish", "ошибка ({}) — вставляю без обработки", outcome->error.value_or("неизвестно"));
    }
  }
  // `polish` records that a polish step ran, not that it succeeded; `polish_error` tells the
  // difference. The outcome's text is used in both cases.
  if (outcome) {
    done.polish = true;
    text = outcome->text;
    done.polish_error = outcome->error;
    done.polish_ms = outcome->elapsed_ms;
  }

  if (config.auto_paste && !desk.may_post_keys()) {
    log_line("output", "нет разрешения на вставку (PostEvent) — текст только в буфере");
    done.paste_note = kPasteNote;
  }
  run.dictation->hide_pill_for(desk, run.generation);
  // `text` is passed as a copy because the "done" event takes it next. A failed hand-over is only
  // logged, and the event still carries the text.
  if (auto handed = desk.paste(text, config.auto_paste); !handed) logf("output", "main thread: {}", handed.error());
  done.text = std::move(text);
  send(run, std::move(done));
  run.dictation->clear_polish_override(run.generation);
}

}  // namespace

void finish_dictation(const FinishRun& run, std::vector<float> recording) {
  if (cancelled(run)) return;
  send(run, DictationEvent{.stage = "recognizing"});
  // A placeholder that lets the result outlive the try block; both the call and the handler
  // overwrite it.
  std::expected<RecognitionResult, std::string> result = std::unexpected(std::string());
  try {
    result = recognize_recording(recording, run.config.whisper_model_path, run.config.language, run.config.use_gpu,
                                 run.desk.recognizer);
  } catch (...) {
    result = std::unexpected(failure_text(std::current_exception()));
  }
  if (!result) return fail(run, result.error());
  polish_and_output(run, result->infer_ms, apply_profile(result->text, run.config.polish_profiles));
}

void finish_streaming_dictation(const FinishRun& run, DictationSession session, double tail_seconds,
                                std::vector<float> recording) {
  // Dropping the session detaches the worker.
  if (cancelled(run)) return;
  // A short tail is finished without announcing a stage: 0.4 s sends nothing, 1.0 s sends
  // "recognizing".
  if (tail_seconds >= 1.0) send(run, DictationEvent{.stage = "recognizing"});
  StreamResult result;
  try {
    result = collect_stream_result(session, recording, run.config.whisper_model_path, run.config.language,
                                   run.config.use_gpu, *run.desk.events, run.desk.recognizer);
  } catch (...) {
    return fail(run, failure_text(std::current_exception()));
  }
  polish_and_output(run, result.asr_ms, apply_profile(result.text, run.config.polish_profiles));
}

}  // namespace talvane
