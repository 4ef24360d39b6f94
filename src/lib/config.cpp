/*
 * Turns the settings record into config.json and back, and supplies the values used when the file
 * has none. Reading goes from bytes through strict parsing to a record that starts out as
 * default_config, and falls back to the plain defaults if a step fails. Writing goes the other
 * way: update_config takes the lock, loads, applies the change and hands the record to
 * save_config, which sets an unreadable old file aside before replacing it. The last functions
 * derive the API key, the polish mode and the update endpoints from settings.
 */
#include "lib/config.h"

#include <mutex>

#include <sys/stat.h>

#include "lib/log.h"
#include "lib/paths.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace talvane {
namespace {

// Recursive because update_config holds it while calling save_config, which locks it again on the
// same thread; a plain mutex would deadlock there.
std::recursive_mutex& config_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// target lands right after the preposition «на», so it must be a Russian name in the form that
// fits there, like «английский».
std::string translation_prompt(std::string_view target) {
  return fmt::format(
      "Это диктовка на русском языке. Переведи её на {}. Нужен качественный перевод, грамматически и "
      "пунктуационно верный, сохраняющий смысл и тон оригинала. В ответе — ТОЛЬКО перевод, без комментариев, "
      "без исходного текста, без транслитерации.",
      target);
}

// The settings hold the API key: owner only.
constexpr fs::WriteOptions kPrivateFile{.mode = 0600, .exact_mode = true};

// Keeps an unreadable settings file once, before a save replaces it.
void keep_invalid_file(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  auto bytes = fs::read_file(path);
  // Nothing is copied when the file cannot be read or still parses. Once the save that follows has
  // written a valid file, later saves leave the .bad copy alone.
  if (!bytes || parse_config(*bytes)) return;
  auto bad = path;
  // Appends to the whole name, giving config.json.bad; replace_extension would give config.bad.
  bad += ".bad";
  // The copy may contain the API key, so it gets the same owner-only mode. A failed copy does not
  // stop the save.
  if (fs::replace_file(bad, *bytes, kPrivateFile)) {
    logf("config", "config.json не читается — прежний файл сохранён как {}", bad.string());
  }
}

}  // namespace

std::vector<PolishProfile> default_polish_profiles() {
  return {
      {"telegram",
       "Это сообщение для Telegram. Сделай его живым и читаемым: короткие абзацы по 1-2 предложения, воздух "
       "между абзацами, несколько уместных эмодзи (не переборщи, 1-2 на абзац), дружелюбный тон. Используй "
       "форматирование Telegram: **жирный**, _курсив_."},
      {"заметки",
       "Это заметка для Apple Notes. Оформи её как аккуратную, структурированную заметку: заголовок-тема первой "
       "строкой, если текст длиннее трёх предложений — маркированный список, без эмодзи, нейтральный деловой "
       "тон."},
      {"английский", translation_prompt("английский")},
      {"китайский", translation_prompt("китайский (путунхуа, упрощённая письменность)")},
      {"немецкий", translation_prompt("немецкий")},
      {"французский", translation_prompt("французский")},
  };
}

// A bare Config{} leaves base_url, model, language and hotkey empty, so code that needs usable
// settings starts from here.
Config default_config() {
  Config c;
  c.base_url = kDefaultBaseUrl;
  c.model = "deepseek-flash";
  c.polish_profiles = default_polish_profiles();
  c.language = "ru";
  c.hotkey = "Alt+D";
  return c;
}

json::Result<void> read(const json::Ordered& v, PolishProfile& out) {
  return json::StructReader(v, "PolishProfile").required("trigger", out.trigger).required("prompt", out.prompt).finish();
}

json::Result<void> read(const json::Ordered& v, PillPos& out) {
  return json::StructReader(v, "PillPos").required("x", out.x).required("y", out.y).finish();
}

// Starts from the defaults so that a key absent from the file keeps its default value. The key
// names must match those in to_json: a new field has to be added in both places, or its value does
// not survive a save and the next load.
json::Result<void> read(const json::Ordered& v, Config& out) {
  Config c = default_config();
  auto r = json::StructReader(v, "Config")
               .optional("polish_enabled", c.polish_enabled)
               .optional("polish_mode", c.polish_mode)
               .optional("polish_idle_unload_s", c.polish_idle_unload_s)
               .optional("base_url", c.base_url)
               .optional("model", c.model)
               .optional("disable_thinking", c.disable_thinking)
               .optional("polish_profiles", c.polish_profiles)
               .optional("whisper_model_path", c.whisper_model_path)
               .optional("language", c.language)
               .optional("hotkey", c.hotkey)
               .optional("auto_paste", c.auto_paste)
               .optional("use_gpu", c.use_gpu)
               .optional("stream_asr", c.stream_asr)
               .optional("enter_finishes", c.enter_finishes)
               .optional("esc_cancels", c.esc_cancels)
               .optional("file_transcribe_button", c.file_transcribe_button)
               .optional("api_key", c.api_key)
               .optional("skin", c.skin)
               .optional("pill_design", c.pill_design)
               .optional("pill_pos", c.pill_pos)
               .optional("update_endpoint", c.update_endpoint)
               .optional("update_endpoints", c.update_endpoints)
               .optional("last_update_notified", c.last_update_notified)
               .finish();
  if (!r) return r;
  // Assigned only after the whole record has been read, so on an error out keeps its former value.
  out = std::move(c);
  return {};
}

json::Ordered to_json(const PillPos& pos) {
  json::Ordered o = json::Ordered::object();
  o["x"] = pos.x;
  o["y"] = pos.y;
  return o;
}

// An unset optional is written as null, not left out. The result holds api_key as plain text, so
// treat it as private wherever it is passed.
json::Ordered to_json(const Config& c) {
  auto optional_text = [](const std::optional<std::string>& s) -> json::Ordered {
    return s ? json::Ordered(*s) : json::Ordered(nullptr);
  };
  json::Ordered profiles = json::Ordered::array();
  for (const auto& p : c.polish_profiles) {
    json::Ordered o = json::Ordered::object();
    o["trigger"] = p.trigger;
    o["prompt"] = p.prompt;
    profiles.push_back(std::move(o));
  }
  json::Ordered o = json::Ordered::object();
  o["polish_enabled"] = c.polish_enabled;
  o["polish_mode"] = optional_text(c.polish_mode);
  o["polish_idle_unload_s"] = c.polish_idle_unload_s;
  o["base_url"] = c.base_url;
  o["model"] = c.model;
  o["disable_thinking"] = c.disable_thinking;
  o["polish_profiles"] = std::move(profiles);
  o["whisper_model_path"] = c.whisper_model_path;
  o["language"] = c.language;
  o["hotkey"] = c.hotkey;
  o["auto_paste"] = c.auto_paste;
  o["use_gpu"] = c.use_gpu;
  o["stream_asr"] = c.stream_asr;
  o["enter_finishes"] = c.enter_finishes;
  o["esc_cancels"] = c.esc_cancels;
  o["file_transcribe_button"] = c.file_transcribe_button;
  o["api_key"] = c.api_key;
  o["skin"] = optional_text(c.skin);
  o["pill_design"] = optional_text(c.pill_design);
  o["pill_pos"] = c.pill_pos ? to_json(*c.pill_pos) : json::Ordered(nullptr);
  o["update_endpoint"] = c.update_endpoint;
  o["update_endpoints"] = c.update_endpoints.empty() ? json::Ordered::array() : json::Ordered(c.update_endpoints);
  o["last_update_notified"] = c.last_update_notified;
  return o;
}

json::Result<Config> parse_config(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  Config c;
  if (auto r = read(*value, c); !r) return std::unexpected(r.error());
  return c;
}

// load_config comes through here too, so even a first read creates the directory.
std::expected<std::filesystem::path, std::string> config_path() {
  auto base = config_base_dir();
  if (!base) return std::unexpected(kNoConfigDir);
  if (auto r = fs::create_dirs(*base); !r) return std::unexpected(r.error());
  return *base / "config.json";
}

// Takes no lock and leaves the file as it is: a broken config.json gives the defaults on each load
// until a save replaces it.
Config load_config() {
  auto path = config_path();
  if (!path) return default_config();
  auto bytes = fs::read_file(*path);
  if (!bytes) return default_config();
  auto parsed = parse_config(*bytes);
  return parsed ? std::move(*parsed) : default_config();
}

std::expected<void, std::string> save_config(const Config& config) {
  std::lock_guard guard(config_lock());
  auto path = config_path();
  if (!path) return std::unexpected(path.error());
  // Has to come before replace_file, which would overwrite the bytes to be kept.
  keep_invalid_file(*path);
  // The file is 0600 from its creation on, whatever the umask: the key is
  // never readable by others, not even for a moment.
  auto written = fs::replace_file(*path, json::write_pretty(to_json(config)), kPrivateFile);
  if (!written) return std::unexpected(written.error().os_message);
  return {};
}

// change runs with the lock held, so it must not wait for another thread that saves settings. A
// nested update_config inside it does not deadlock, but what it saves is overwritten by the outer
// record. If saving fails, the caller gets the error and not the changed record.
std::expected<Config, std::string> update_config(const std::function<void(Config&)>& change) {
  std::lock_guard guard(config_lock());
  Config config = load_config();
  change(config);
  if (auto r = save_config(config); !r) return std::unexpected(r.error());
  return config;
}

std::optional<std::string> config_api_key() {
  // The trimmed view points into the record: it must outlive the copy below.
  const Config config = load_config();
  auto key = text::trim(config.api_key);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

// Surrounding blanks are ignored but case counts: " pcs " gives "pcs", while "PCS", like other
// unknown text, gives "cloud". polish_enabled is not consulted here.
std::string effective_polish_mode(const Config& config) {
  if (!config.polish_mode) return "cloud";
  auto mode = text::trim(*config.polish_mode);
  if (mode == "pcs") return "pcs";
  if (mode == "off") return "off";
  return "cloud";
}

// Keeps first-seen order, with update_endpoint in front. "a ", {"b", "a", " "} and defaults {"c"}
// give {"a", "b"}; if the first two hold only blanks, the result is {"c"}. Comparison is exact, so
// "a" and "a/" count as different.
std::vector<std::string> merge_endpoints(const std::string& update_endpoint,
                                         const std::vector<std::string>& update_endpoints,
                                         const std::vector<std::string>& defaults) {
  std::vector<std::string> result;
  auto offer = [&](std::string_view candidate) {
    auto trimmed = text::trim(candidate);
    if (trimmed.empty()) return;
    for (const auto& existing : result)
      if (existing == trimmed) return;
    result.emplace_back(trimmed);
  };
  offer(update_endpoint);
  for (const auto& e : update_endpoints) offer(e);
  // Tested once, before the loop, so the defaults are either left out entirely or all offered,
  // with the same trimming and duplicate check.
  if (result.empty())
    for (const auto& e : defaults) offer(e);
  return result;
}

}  // namespace talvane
