// A model installed and activated by the model manager is what recognition
// picks next, without a restart.
#include <gtest/gtest.h>

#include "blocks/asr/asr.h"
#include "blocks/models/store.h"
#include "lib/model_manager_state.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

TEST(ModelsAndRecognition, NewlyActiveRegistryEntryIsFoundByTheLookup) {
  testing::TempHome home;
  auto dir = models_dir(home.data_dir());
  testing::write_text(dir / "ggml-small.bin", "model bytes");
  ASSERT_TRUE(register_downloaded_model(home.data_dir(), "whisper-small", 2, "ggml-small.bin", "x", 11));
  ASSERT_TRUE(activate_model(home.data_dir(), "whisper-small", 2));

  ResolvedModel resolved = resolve_speech_model("");
  EXPECT_EQ(resolved.source, ModelSource::Managed);
  EXPECT_TRUE(same_path_lexical(resolved.path, dir / "ggml-small.bin"));

  // The model manager sees the same through its hooks.
  SpeechModelLookup lookup = speech_slot_hooks().lookup();
  EXPECT_EQ(lookup.source, "managed");
  EXPECT_TRUE(same_path_lexical(lookup.path, dir / "ggml-small.bin"));
}

}  // namespace
}  // namespace talvane
