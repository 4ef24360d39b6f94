// The local punctuation and capitalisation model ("PCS"): a small ONNX
// token-classification model that puts punctuation and capital letters into
// recognised text without changing its words.
//
// The model lives in models/pcs of the per-user data directory as
// model.int8.onnx and tokenizer.json (put there by
// scripts/install_pcs_model.sh). It is loaded on first use, kept, and
// dropped only by unload_pcs_model. A failed load is remembered: later
// calls fail with the same text, without looking at the files, until
// unload_pcs_model clears it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blocks/polish/outcome.h"
#include "platform/json.h"

namespace talvane {

// Token ids per model run, without the two framing ids.
inline constexpr std::size_t kPcsWindowIds = 254;
// Ids shared by neighbouring windows.
inline constexpr std::size_t kPcsWindowOverlap = 16;
// Predictions dropped on each side of a join.
inline constexpr std::size_t kPcsJoinTrim = kPcsWindowOverlap / 2;

// Restores punctuation and capitals of `text`. Blocking and CPU-bound: the
// dictation's finishing step and the file transcription job run it on
// their own threads. Never fails past its result: on any failure the text
// comes back unchanged with the error (and a "[pcs] ошибка (…)" log line).
PolishOutcome restore_punctuation(std::string_view text);

// Drops the cached model (runs that hold it finish with it), the remembered
// load error and the last-use time. Called by the idle watcher, the tray
// menu and the settings commands.
void unload_pcs_model();

// $HOME/Library/Application Support/Talvane/models/pcs; none without a home.
std::optional<std::filesystem::path> pcs_model_dir();

// The body of the page command cmd_pcs_status: {"dir": path or null,
// "installed": both model files are regular files there}.
std::expected<json::Value, std::string> cmd_pcs_status();

// For the start-up's idle watcher: when the model was last used (monotonic
// clock), and whether one is loaded now. The watcher reads the two one
// after the other and calls unload_pcs_model once the model has been idle
// for polish_idle_unload_s seconds.
std::optional<std::chrono::steady_clock::time_point> pcs_last_used();
bool pcs_model_loaded();

// The windows [begin, end) that cover n ids: each holds kPcsWindowIds ids
// except the last, and starts kPcsWindowOverlap ids before the previous
// one ends.
std::vector<std::pair<std::size_t, std::size_t>> pcs_windows(std::size_t n);

// Joins one kind of per-window predictions into one item per id: the first
// window gives all but its last kPcsJoinTrim items, middle windows all but
// kPcsJoinTrim on each side, the last all but its first kPcsJoinTrim. A
// single window is used whole.
template <class T>
std::vector<T> merge_window_predictions(const std::vector<std::vector<T>>& windows) {
  if (windows.size() == 1) return windows.front();
  std::vector<T> merged;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    const auto& items = windows[w];
    std::size_t begin = w == 0 ? 0 : std::min(kPcsJoinTrim, items.size());
    std::size_t end = w + 1 == windows.size() ? items.size() : items.size() - std::min(kPcsJoinTrim, items.size());
    for (std::size_t i = begin; i < end; ++i) merged.push_back(items[i]);
  }
  return merged;
}

// The predictions for one token of the text. The views point into the
// tokenizer, the label tables and the window's capital flags.
struct PcsToken {
  std::string_view text;                    // the tokenizer's text of the id
  std::optional<std::string_view> pre;      // mark before the word
  std::optional<std::string_view> post;     // mark after it, or "<ACRONYM>"
  std::span<const std::uint8_t> capitals;   // per character of `text`
};

// The mark texts of the model's label indices; none for index 0 and for
// any index outside the tables (negative ones included).
std::optional<std::string_view> pcs_pre_label(std::int64_t index);
std::optional<std::string_view> pcs_post_label(std::int64_t index);

// Builds the text from the tokens: a word-start mark becomes one blank
// (none at the very start), marks and capitals are applied as predicted.
std::string rebuild_pcs_text(const std::vector<PcsToken>& tokens);

// For tests: called with the window's index after each window's
// predictions are taken, outside every lock. Empty to remove.
void set_pcs_window_observer(std::function<void(std::size_t)> observer);

}  // namespace talvane
