/*
 * Restores punctuation and capitals by running the text's token ids through an ONNX model in
 * overlapping windows. restore_punctuation calls restore, which gets the cached model, encodes the
 * text, runs each window from pcs_windows, joins the predictions and has rebuild_pcs_text write
 * the result. The model, the remembered load error and the last-use time are shared by the whole
 * process, each behind its own mutex. A run holds its own shared_ptr, so unloading during a run
 * drops the cache's reference while the run goes on.
 */
#include "blocks/pcs.h"

#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "lib/log.h"
#include "lib/paths.h"
#include "platform/elapsed.h"
#include "platform/onnx_runtime.h"
#include "platform/text.h"
#include "platform/tokenizer.h"
#include "platform/upper_case.h"

namespace talvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kModelFile = "model.int8.onnx";
constexpr const char* kTokenizerFile = "tokenizer.json";
constexpr const char* kWordStart = "\u2581";
// A label rather than a mark: rebuild_pcs_text answers it with a full stop after each character of
// the token.
constexpr std::string_view kAcronym = "<ACRONYM>";

// The position in each table is the label index the model outputs, so entries must not be
// reordered. Entry 0 is a placeholder that the lookups do not return.
constexpr std::string_view kPreLabels[] = {"<NULL>", "¿"};
constexpr std::string_view kPostLabels[] = {
    "<NULL>", kAcronym, ".", ",", "?", "？", "，", "。", "、", "・", "।", "؟", "،", ";", "።", "፣", "፧",
};

// The loaded model, shared between the cache and the runs that use it.
struct PcsModel {
  PcsModel(onnx::Session s, tokenizer::Tokenizer t, std::uint32_t bos, std::uint32_t eos, std::uint32_t pad)
      : session(std::move(s)), tokenizer(std::move(t)), bos_id(bos), eos_id(eos), pad_id(pad) {}
  std::mutex session_lock;  // one run at a time
  onnx::Session session;
  tokenizer::Tokenizer tokenizer;
  std::uint32_t bos_id, eos_id, pad_id;
};

// Three process-wide values, each behind its own lock. restore_punctuation
// takes the other two only while holding the model lock; everyone else
// takes them one at a time.
std::mutex PCS_MODEL_LOCK;
std::shared_ptr<PcsModel> PCS_MODEL;
std::mutex PCS_LOAD_ERROR_LOCK;
std::optional<std::string> PCS_LOAD_ERROR;
std::mutex PCS_LAST_USED_LOCK;
std::optional<Clock::time_point> PCS_LAST_USED;

std::mutex OBSERVER_LOCK;
std::function<void(std::size_t)> WINDOW_OBSERVER;

// Called from acquire_model, so the time marks the start of a restore, not its end.
void touch_last_used() {
  std::lock_guard guard(PCS_LAST_USED_LOCK);
  PCS_LAST_USED = Clock::now();
}

// The runtime's texts may span lines; a log line and the stored error may not.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The error_code overload turns a path that cannot be examined into false instead of an exception.
bool regular_file_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Takes no lock itself; acquire_model holds the model lock around it. Both files are checked
// first, so an absent model gives the installation hint rather than a runtime error.
std::expected<std::shared_ptr<PcsModel>, std::string> load_model() {
  auto dir = pcs_model_dir();
  if (!dir) return std::unexpected("не найден config-каталог платформы");
  if (!regular_file_at(*dir / kModelFile) || !regular_file_at(*dir / kTokenizerFile))
    return std::unexpected(fmt::format(
        "модель PCS не установлена: нет {} — запустите talvane/scripts/install_pcs_model.sh", dir->string()));

  auto session = onnx::Session::open(*dir / kModelFile);
  if (!session) {
    if (session.error().step == onnx::OpenStep::Optimization)
      return std::unexpected("оптимизация графика: " + session.error().message);
    return std::unexpected(session.error().message);
  }
  auto tokenizer = tokenizer::Tokenizer::from_file(*dir / kTokenizerFile);
  if (!tokenizer) return std::unexpected("tokenizer.json: " + tokenizer.error());

  // The ids are looked up by name because they depend on the tokenizer file. The order of `names`
  // must match the constructor's bos, eos, pad: the three have one type, so a swap would still
  // compile.
  std::uint32_t ids[3];
  const char* names[] = {"<s>", "</s>", "<pad>"};
  for (int i = 0; i < 3; ++i) {
    auto id = tokenizer->token_to_id(names[i]);
    if (!id) return std::unexpected(fmt::format("в tokenizer.json нет служебного токена {}", names[i]));
    ids[i] = *id;
  }
  return std::make_shared<PcsModel>(std::move(*session), std::move(*tokenizer), ids[0], ids[1], ids[2]);
}

// The cached model, loading it (under the model lock) when needed.
std::expected<std::shared_ptr<PcsModel>, std::string> acquire_model() {
  // Held during the load as well, so callers arriving together load the model once and the later
  // ones find it cached.
  std::lock_guard guard(PCS_MODEL_LOCK);
  if (PCS_MODEL) {
    touch_last_used();
    return PCS_MODEL;
  }
  {
    std::lock_guard error_guard(PCS_LOAD_ERROR_LOCK);
    // A remembered failure ends the call before any file is touched.
    if (PCS_LOAD_ERROR) return std::unexpected(*PCS_LOAD_ERROR);
  }
  auto loaded = load_model();
  if (!loaded) {
    std::string error = one_line(loaded.error());
    std::lock_guard error_guard(PCS_LOAD_ERROR_LOCK);
    PCS_LOAD_ERROR = error;
    return std::unexpected(error);
  }
  PCS_MODEL = *loaded;
  {
    std::lock_guard error_guard(PCS_LOAD_ERROR_LOCK);
    PCS_LOAD_ERROR.reset();
  }
  touch_last_used();
  return PCS_MODEL;
}

std::string describe_shape(const std::vector<std::int64_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

// Checks that an output has `rank` dimensions, one batch and at least
// `positions` positions.
std::expected<void, std::string> check_shape(const onnx::Tensor& tensor, std::size_t rank, std::size_t positions) {
  const auto& shape = tensor.shape();
  if (shape.size() != rank || shape[0] != 1 || shape[1] < static_cast<std::int64_t>(positions))
    return std::unexpected(fmt::format("выход {}: форма {}, а нужна [1, {}{}]", tensor.name(),
                                       describe_shape(shape), positions, rank == 3 ? ", L" : ""));
  return {};
}

// One window's predictions; the tokens' capital flags point into
// `capitals`, which the window owns.
struct WindowPredictions {
  // Moving the struct keeps this vector's heap buffer, so the tokens' spans stay valid; in a copy
  // they would still point at the old buffer.
  std::vector<std::uint8_t> capitals;
  std::vector<PcsToken> tokens;
};

// Runs one window of ids and returns one prediction per id.
std::expected<WindowPredictions, std::string> run_window(PcsModel& model, std::span<const std::uint32_t> ids) {
  const std::size_t w = ids.size();
  // Every slot is overwritten below, so no padding id remains: three ids give bos, a, b, c, eos.
  std::vector<std::int64_t> input(w + 2, model.pad_id);
  input[0] = model.bos_id;
  for (std::size_t i = 0; i < w; ++i) input[i + 1] = ids[i];
  input[w + 1] = model.eos_id;
  const std::int64_t shape[] = {1, static_cast<std::int64_t>(w + 2)};

  std::lock_guard guard(model.session_lock);
  auto outputs = model.session.run("input_ids", input, shape, {"pre_preds", "post_preds", "cap_preds"});
  if (!outputs) return std::unexpected(outputs.error());
  const auto& [pre_tensor, post_tensor, cap_tensor] = std::tie((*outputs)[0], (*outputs)[1], (*outputs)[2]);
  auto pre = pre_tensor.int64_values();
  if (!pre) return std::unexpected(pre.error());
  auto post = post_tensor.int64_values();
  if (!post) return std::unexpected(post.error());
  auto caps = cap_tensor.bool_values();
  if (!caps) return std::unexpected(caps.error());
  // Must come before the indexing below, which relies on w + 2 positions in each output.
  for (auto [tensor, rank] : {std::pair{&pre_tensor, 2}, {&post_tensor, 2}, {&cap_tensor, 3}}) {
    if (auto r = check_shape(*tensor, rank, w + 2); !r) return std::unexpected(r.error());
  }
  const auto row_length = static_cast<std::size_t>(cap_tensor.shape()[2]);

  WindowPredictions window;
  // Row 0 belongs to the opening frame id and is skipped. With w = 3 and rows of 16 flags, this
  // takes flags 16 to 63 of 80.
  auto rows = caps->subspan(row_length, w * row_length);  // positions 1 … w
  window.capitals.assign(rows.begin(), rows.end());
  window.tokens.resize(w);
  for (std::size_t i = 0; i < w; ++i) {
    PcsToken& token = window.tokens[i];
    token.text = model.tokenizer.id_to_token(ids[i]).value_or("<unk>");
    // The + 1 steps over the opening frame id, so prediction i + 1 belongs to id i.
    token.pre = pcs_pre_label((*pre)[i + 1]);
    token.post = pcs_post_label((*post)[i + 1]);
    token.capitals = std::span<const std::uint8_t>(window.capitals).subspan(i * row_length, row_length);
  }
  return window;
}

// The observer is copied under the lock and called after it is released, so it may itself call
// set_pcs_window_observer without a deadlock.
void notify_window_done(std::size_t index) {
  std::function<void(std::size_t)> observer;
  {
    std::lock_guard guard(OBSERVER_LOCK);
    observer = WINDOW_OBSERVER;
  }
  if (observer) observer(index);
}

std::expected<std::string, std::string> restore(const std::string& text) {
  auto model = acquire_model();
  if (!model) return std::unexpected(model.error());

  auto ids = (*model)->tokenizer.encode(text);
  // Text that cannot be encoded or gives no ids comes back unchanged and counts as a success.
  if (!ids || ids->empty()) return text;

  // Kept until the text is rebuilt, because the tokens moved into `tokens` still point at the
  // capital flags owned here.
  std::vector<WindowPredictions> windows;
  std::vector<std::vector<PcsToken>> tokens;
  for (auto [begin, end] : pcs_windows(ids->size())) {
    auto predictions = run_window(**model, std::span<const std::uint32_t>(*ids).subspan(begin, end - begin));
    // One failed window fails the whole call; predictions from earlier windows are discarded.
    if (!predictions) return std::unexpected("инференс PCS: " + one_line(predictions.error()));
    tokens.push_back(std::move(predictions->tokens));
    windows.push_back(std::move(*predictions));
    notify_window_done(windows.size() - 1);
  }
  // Ids in an overlap were predicted twice, and each side gives up 8 of the 16. For 300 ids the
  // windows are [0, 254) and [238, 300): the first supplies ids 0 to 245, the second 246 to 299.
  return rebuild_pcs_text(merge_window_predictions(tokens));
}

}  // namespace

std::optional<std::filesystem::path> pcs_model_dir() {
  auto base = config_base_dir();
  if (!base) return std::nullopt;
  return *base / "models" / "pcs";
}

// Starts advance by 254 - 16 = 238. 254 ids need one window; 255 give [0, 254) and [238, 255). A
// last window after others holds at least 17 ids, so it outlasts the trimming at the join.
std::vector<std::pair<std::size_t, std::size_t>> pcs_windows(std::size_t n) {
  std::vector<std::pair<std::size_t, std::size_t>> windows;
  if (n == 0) return windows;
  for (std::size_t start = 0;; start += kPcsWindowIds - kPcsWindowOverlap) {
    windows.emplace_back(start, std::min(start + kPcsWindowIds, n));
    if (start + kPcsWindowIds >= n) break;
  }
  return windows;
}

std::optional<std::string_view> pcs_pre_label(std::int64_t index) {
  // A negative index turns into a huge unsigned value, so the one upper-bound test refuses it as
  // well.
  auto i = static_cast<std::uint64_t>(index);
  if (i == 0 || i >= std::size(kPreLabels)) return std::nullopt;
  return kPreLabels[i];
}

std::optional<std::string_view> pcs_post_label(std::int64_t index) {
  auto i = static_cast<std::uint64_t>(index);
  if (i == 0 || i >= std::size(kPostLabels)) return std::nullopt;
  return kPostLabels[i];
}

std::string rebuild_pcs_text(const std::vector<PcsToken>& tokens) {
  std::string out;
  std::vector<char32_t> chars;
  for (const auto& token : tokens) {
    chars.clear();
    for (std::size_t pos = 0; pos < token.text.size();) chars.push_back(text::next_code_point(token.text, pos));
    if (chars.empty()) continue;
    std::size_t first = 0;
    // The word-start mark itself is not copied to the output.
    if (chars[0] == U'\u2581') {
      if (!out.empty()) out += ' ';
      first = 1;
    }
    // A token made of the word-start mark alone adds at most the blank; its predicted marks are
    // dropped.
    if (first == chars.size()) continue;
    if (token.pre) out += *token.pre;
    bool acronym = token.post == kAcronym;
    // j counts characters of the whole token, word-start mark included, because the capital flags
    // are numbered that way. Characters beyond the flags stay as they are.
    for (std::size_t j = first; j < chars.size(); ++j) {
      char32_t c = chars[j];
      if (j < token.capitals.size() && token.capitals[j]) {
        // ASCII letters are converted by arithmetic; characters between 'z' and U+00B5 are left
        // alone.
        if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
        else if (c >= 0xB5) c = text::upper_case_first(c);
      }
      text::append_utf8(out, c);
      // A token "usa" with all three flags set becomes "U.S.A."; the label itself is not written.
      if (acronym) out += '.';
    }
    if (!acronym && token.post) out += *token.post;
  }
  return out;
}

PolishOutcome restore_punctuation(std::string_view text) {
  const auto started = Clock::now();
  // An own copy, handed back untouched when restoring fails. The elapsed time includes loading the
  // model if this call had to.
  std::string input(text);
  auto restored = restore(input);
  auto elapsed = elapsed_ms(started);
  if (!restored) {
    logf("pcs", "ошибка ({}) — вставляю без обработки", restored.error());
    return PolishOutcome{elapsed, std::move(input), restored.error(), false};
  }
  return PolishOutcome{elapsed, std::move(*restored), std::nullopt, true};
}

void unload_pcs_model() {
  // Takes over the cache's reference so that a model nobody else holds is destroyed at the end of
  // the function, outside the locks.
  std::shared_ptr<PcsModel> dropped;
  {
    std::lock_guard guard(PCS_MODEL_LOCK);
    dropped = std::move(PCS_MODEL);
    PCS_MODEL.reset();
  }
  {
    std::lock_guard guard(PCS_LOAD_ERROR_LOCK);
    PCS_LOAD_ERROR.reset();
  }
  {
    std::lock_guard guard(PCS_LAST_USED_LOCK);
    PCS_LAST_USED.reset();
  }
  if (dropped) log_line("pcs", "модель выгружена из памяти");
}

std::optional<Clock::time_point> pcs_last_used() {
  std::lock_guard guard(PCS_LAST_USED_LOCK);
  return PCS_LAST_USED;
}

bool pcs_model_loaded() {
  // Waits while a load is under way, since acquire_model holds this lock throughout.
  std::lock_guard guard(PCS_MODEL_LOCK);
  return PCS_MODEL != nullptr;
}

// Reports on the files, not on the cache: "installed" can be true while a remembered load error
// still makes restoring fail.
std::expected<json::Value, std::string> cmd_pcs_status() {
  auto dir = pcs_model_dir();
  bool installed = dir && regular_file_at(*dir / kModelFile) && regular_file_at(*dir / kTokenizerFile);
  json::Value reply = json::Value::object();
  reply["dir"] = dir ? json::Value(dir->string()) : json::Value(nullptr);
  reply["installed"] = installed;
  return reply;
}

// A notification that has already copied the old observer may still call it after this returns.
void set_pcs_window_observer(std::function<void(std::size_t)> observer) {
  std::lock_guard guard(OBSERVER_LOCK);
  WINDOW_OBSERVER = std::move(observer);
}

}  // namespace talvane
