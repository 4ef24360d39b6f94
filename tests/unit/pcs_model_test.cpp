// restore_punctuation end to end with the tiny fixture graph, whose
// predictions follow from the ids alone (tests/fixtures/pcs/
// make_model_fixture.py): pre = id mod 3, post = id mod 17, capital flag j
// = bit j of the id. The tokenizer is made here, with the ids placed so
// that each word's marks and capitals are known.
#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "blocks/pcs.h"
#include "platform/json.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

namespace fsys = std::filesystem;
const fsys::path kFixtures = fsys::path(TALVANE_TEST_FIXTURES) / "pcs";
const std::string kMark = "\u2581";

// Words and their ids, with what the fixture graph makes of them.
struct Word {
  const char* text;
  std::uint32_t id;
  const char* restored;
};
const Word kWords[] = {
    {"ab", 51, "Ab"},           // 51 = 3·17, bits 1 and 5 (the mark is bit 0)
    {"cd", 102, "CD"},          // 102 = 6·17, bits 1 and 2
    {"ef", 153, "ef"},          // 153 = 9·17, bits 0, 3, 4 and 7
    {"abc", 222, "A.B.C."},     // post 222 mod 17 = 1: acronym, bits 1-3
    {"que", 34, "¿Que"},        // pre 34 mod 3 = 1: "¿", post 0
    {"si", 17, "si"},           // pre 17 mod 3 = 2: no mark
};
constexpr std::uint32_t kMarkId = 255;  // bits 0-7; 255 mod 3 = 0, mod 17 = 0

// A tokenizer.json: "<s>", "<pad>", "</s>", "<unk>" as 0-3, the words of
// kWords (each with the word-start mark) and a lone mark at their ids,
// fillers elsewhere. White space runs become one blank; nothing is trimmed.
std::string tokenizer_json(bool with_pad = true) {
  std::vector<std::string> pieces(256);
  for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i] = "<filler" + std::to_string(i) + ">";
  pieces[0] = "<s>";
  pieces[1] = with_pad ? "<pad>" : "<nopad>";
  pieces[2] = "</s>";
  pieces[3] = "<unk>";
  for (const auto& w : kWords) pieces[w.id] = kMark + w.text;
  pieces[kMarkId] = kMark;
  json::Value vocab = json::Value::array();
  for (const auto& p : pieces) vocab.push_back(json::Value::array({p, -1.0}));
  json::Value root = {
      {"added_tokens", json::Value::array()},
      {"normalizer", {{"type", "Replace"}, {"pattern", {{"Regex", "\\s+"}}}, {"content", " "}}},
      {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", kMark}, {"prepend_scheme", "always"}}},
      {"model", {{"type", "Unigram"}, {"unk_id", 3}, {"vocab", vocab}}}};
  return root.dump();
}

class PcsModelTest : public ::testing::Test {
 protected:
  void SetUp() override { unload_pcs_model(); }
  void TearDown() override {
    set_pcs_window_observer({});
    unload_pcs_model();
  }

  fsys::path dir() const { return home_.data_dir() / "models" / "pcs"; }

  void install(const fsys::path& model = kFixtures / "model.int8.onnx", const std::string& tokenizer = tokenizer_json()) {
    fsys::create_directories(dir());
    fsys::copy_file(model, dir() / "model.int8.onnx", fsys::copy_options::overwrite_existing);
    testing::write_text(dir() / "tokenizer.json", tokenizer);
  }

  testing::TempHome home_;
};

// `count` words cycling through the plain ones, and the restored text.
std::pair<std::string, std::string> plain_words(std::size_t count) {
  std::string text, restored;
  for (std::size_t i = 0; i < count; ++i) {
    const Word& w = kWords[(i * 7 + i / 3) % 3];
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about " " + std::string(...).
    if (i > 0) {
      text += ' ';
      restored += ' ';
    }
    text += w.text;
    restored += w.restored;
  }
  return {text, restored};
}

TEST_F(PcsModelTest, RestoresEveryWordAcrossWindowJoins) {
  install();
  for (std::size_t n : {1u, 254u, 255u, 492u, 493u, 1200u}) {
    auto [text, restored] = plain_words(n);
    std::atomic<std::size_t> windows = 0;
    set_pcs_window_observer([&](std::size_t) { ++windows; });
    auto outcome = restore_punctuation(text);
    EXPECT_TRUE(outcome.polished) << outcome.error.value_or("");
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.text, restored) << "n = " << n;
    EXPECT_EQ(windows, pcs_windows(n).size()) << "n = " << n;
  }
}

TEST_F(PcsModelTest, RebuildRules) {
  install();
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"ab abc", "Ab A.B.C."},
      {"que si", "¿Que si"},
      {"ab\ncd\r\n\tef", "Ab CD ef"},
      {"  ab ", "Ab "},  // a leading mark adds nothing, a trailing one a blank
      {"   ", ""},       // only word-start marks
      {"", ""},
  };
  for (const auto& c : cases) {
    auto outcome = restore_punctuation(c.text);
    EXPECT_TRUE(outcome.polished) << c.text << ": " << outcome.error.value_or("");
    EXPECT_EQ(outcome.text, c.expected) << "«" << c.text << "»";
  }
}

TEST_F(PcsModelTest, TextTheTokenizerCannotEncodeComesBackUnchanged) {
  install();
  testing::LogCapture log;
  auto outcome = restore_punctuation("ab \xFF");
  EXPECT_TRUE(outcome.polished);
  EXPECT_EQ(outcome.text, "ab \xFF");
  EXPECT_EQ(log.text(), "");
}

TEST_F(PcsModelTest, LoadErrorStaysUntilUnload) {
  testing::LogCapture log;
  auto first = restore_punctuation("ab");
  const std::string missing = "модель PCS не установлена: нет " + dir().string() +
                              " — запустите talvane/scripts/install_pcs_model.sh";
  EXPECT_FALSE(first.polished);
  EXPECT_EQ(first.text, "ab");
  EXPECT_EQ(first.error, missing);
  EXPECT_EQ(log.text(), "[pcs] ошибка (" + missing + ") — вставляю без обработки\n");

  install();
  auto second = restore_punctuation("ab");
  EXPECT_EQ(second.error, missing) << "installing alone does not help";
  EXPECT_FALSE(pcs_model_loaded());

  unload_pcs_model();
  auto third = restore_punctuation("ab");
  EXPECT_TRUE(third.polished) << third.error.value_or("");
  EXPECT_EQ(third.text, "Ab");
  EXPECT_TRUE(pcs_model_loaded());
  EXPECT_TRUE(pcs_last_used().has_value());
  // No unload line for the failed loads: nothing was cached then.
  EXPECT_EQ(log.text().find("выгружена"), std::string::npos);

  unload_pcs_model();
  EXPECT_FALSE(pcs_model_loaded());
  EXPECT_FALSE(pcs_last_used().has_value());
  EXPECT_NE(log.text().find("[pcs] модель выгружена из памяти\n"), std::string::npos);
}

TEST_F(PcsModelTest, LoadFailuresAreNamedAndRemembered) {
  struct Case {
    const char* what;
    fsys::path model;
    std::string tokenizer;
    std::string error_start;
  };
  auto garbage = home_.path() / "garbage.onnx";
  testing::write_text(garbage, "not a model");
  const Case cases[] = {
      {"model file is not ONNX", garbage, tokenizer_json(), ""},
      {"tokenizer is not JSON", kFixtures / "model.int8.onnx", "{", "tokenizer.json: "},
      {"tokenizer of an unsupported kind", kFixtures / "model.int8.onnx",
       R"({"model": {"type": "BPE", "vocab": {}, "merges": []}})", "tokenizer.json: "},
      {"no padding token", kFixtures / "model.int8.onnx", tokenizer_json(false),
       "в tokenizer.json нет служебного токена <pad>"},
  };
  for (const auto& c : cases) {
    unload_pcs_model();
    install(c.model, c.tokenizer);
    auto first = restore_punctuation("ab");
    ASSERT_FALSE(first.polished) << c.what;
    ASSERT_TRUE(first.error) << c.what;
    EXPECT_TRUE(first.error->starts_with(c.error_start)) << c.what << ": " << *first.error;
    EXPECT_FALSE(first.error->starts_with("инференс")) << c.what;
    install();  // a good installation is not looked at until the unload
    EXPECT_EQ(restore_punctuation("ab").error, first.error) << c.what;
  }
}

TEST_F(PcsModelTest, ModelWithWrongOutputsFailsTheCallAndStaysLoaded) {
  struct Case {
    const char* model;
    const char* error_part;
  };
  const Case cases[] = {
      {"missing_output.onnx", "cap_preds"},
      {"float_caps.onnx", "cap_preds"},
      {"short_output.onnx", "pre_preds"},
  };
  for (const auto& c : cases) {
    unload_pcs_model();
    install(kFixtures / c.model);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto outcome = restore_punctuation("ab cd");
      EXPECT_FALSE(outcome.polished) << c.model;
      EXPECT_EQ(outcome.text, "ab cd");
      ASSERT_TRUE(outcome.error) << c.model;
      EXPECT_TRUE(outcome.error->starts_with("инференс PCS: ")) << *outcome.error;
      EXPECT_NE(outcome.error->find(c.error_part), std::string::npos) << *outcome.error;
      EXPECT_TRUE(pcs_model_loaded()) << c.model;
    }
  }
}

TEST_F(PcsModelTest, UnloadDuringARunNeitherFailsNorWaitsForIt) {
  install();
  auto [text, restored] = plain_words(2000);
  std::mutex lock;
  std::condition_variable changed;
  bool first_window_done = false, unloaded = false, unload_returned_in_time = false;
  set_pcs_window_observer([&](std::size_t window) {
    if (window != 0) return;
    std::unique_lock guard(lock);
    first_window_done = true;
    changed.notify_all();
    // The run stays here until the unload has returned.
    unload_returned_in_time = changed.wait_for(guard, std::chrono::seconds(20), [&] { return unloaded; });
  });

  PolishOutcome outcome;
  std::thread run([&, text = text] { outcome = restore_punctuation(text); });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return first_window_done; }));
  }
  unload_pcs_model();
  EXPECT_FALSE(pcs_model_loaded());
  {
    std::lock_guard guard(lock);
    unloaded = true;
  }
  changed.notify_all();
  run.join();

  EXPECT_TRUE(unload_returned_in_time);
  EXPECT_TRUE(outcome.polished) << outcome.error.value_or("");
  EXPECT_EQ(outcome.text, restored);
  EXPECT_FALSE(pcs_model_loaded()) << "the run does not put the model back";
}

TEST_F(PcsModelTest, StatusNamesTheDirectoryFirst) {
  auto reply = cmd_pcs_status();
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::write_compact(*reply), "{\"dir\":" + json::quote(dir().string()) + ",\"installed\":false}");

  fsys::create_directories(dir() / "model.int8.onnx");
  testing::write_text(dir() / "tokenizer.json", tokenizer_json());
  EXPECT_EQ((*cmd_pcs_status())["installed"], false) << "a directory of that name is no model";

  fsys::remove(dir() / "model.int8.onnx");
  fsys::create_symlink(dir() / "nowhere.onnx", dir() / "model.int8.onnx");
  EXPECT_EQ((*cmd_pcs_status())["installed"], false) << "nor is a dangling link";

  install();
  EXPECT_EQ((*cmd_pcs_status())["installed"], true);
  EXPECT_FALSE(pcs_model_loaded()) << "the status loads nothing";
}

}  // namespace
}  // namespace talvane
