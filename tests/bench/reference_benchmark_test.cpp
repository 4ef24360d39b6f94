// The reference benchmark on the scripted Whisper model, in process.
#include "blocks/bench.h"

#include <gtest/gtest.h>

#include "support/speech_fixtures.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

// Both runs go through one SpeechModels, which the recogniser's callbacks capture by reference; it
// must therefore be declared before the recogniser and outlive it. Equal load times then show that
// the second run reused the loaded model.
TEST(ReferenceBenchmarkOnAModel, RecognisesTheRecordingAndKeepsTheLoadedModel) {
  testing::TempHome home;
  SpeechModels models(2);
  Recogniser recogniser{
      [&](const std::string& path, bool gpu) { return models.acquire(path, gpu); },
      [&](std::span<const float> samples, const std::string& language, const ProgressSink& progress,
          const std::atomic<bool>* cancel) { return models.transcribe(samples, language, std::nullopt, progress, cancel); },
  };
  Config config = default_config();
  config.whisper_model_path = TALVANE_SCRIPTED_MODEL;
  config.language = "ru";
  auto first = run_reference_benchmark(config, recogniser);
  auto second = run_reference_benchmark(config, recogniser);
  // At 16 kHz this is 188890 samples; 188890 / 16000 rounds to the same double as the literal, so
  // exact equality holds.
  EXPECT_EQ(first.audio_seconds, 11.805625);
  EXPECT_EQ(first.transcript, testing::kScriptedText);
  // The verdict check below dereferences the realtime factor, so a missing value has to end the
  // test here.
  ASSERT_TRUE(first.infer_ms && first.model_load_ms && first.realtime_factor);
  EXPECT_GT(first.ram_used_mb, 0.0);
  EXPECT_EQ(first.verdict, bench_verdict(*first.realtime_factor));
  // The second run finds the model loaded: the same load time.
  EXPECT_EQ(second.model_load_ms, first.model_load_ms);
}

}  // namespace
}  // namespace talvane
