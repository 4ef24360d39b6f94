/*
 * Runs one model download up to activation: it checks disk space, resumes or creates a .part file,
 * hashes the body while storing it, verifies size and digest, renames the file into place and
 * registers it. transfer() gives accept_head and accept_chunk to the HTTP stream as callbacks;
 * they note in members why they stopped, and transfer() turns that into one outcome once the
 * stream returns. Phase and byte count go to the shared InstallManager under the run's generation
 * number, and events inform the page. A .part.meta sidecar records the bytes stored so far, which
 * lets a later run continue.
 */
#include "blocks/models/download.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/config.h"
#include "lib/events.h"
#include "lib/log.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace talvane {

void log_download_note(const std::string& id, const std::string& text) {
  logf("models", "скачивание «{}»: {}", id, text);
}

namespace {

using Clock = std::chrono::steady_clock;

// The partial file is only ever written as itself: a link put at its name
// is not followed, and a FIFO fails the open at once instead of holding it.
constexpr int kPartFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr const char* kSizeMismatch = "размер файла не совпал с каталогом";
constexpr const char* kDigestMismatch = "контрольная сумма не совпала";

json::Value download_payload(const CatalogModel& model) {
  json::Value payload = json::Value::object();
  payload["id"] = model.id;
  payload["version"] = model.version;
  return payload;
}

// A failed send is dropped: the page asks for the status again anyway.
void emit_download_event(const ModelsServices& s, std::string_view name, const json::Value& payload) {
  if (s.events) (void)emit_json(*s.events, name, payload);
}

// State of a single run, to be used once: the flags and the digest are not reset for a second
// run(). It keeps references to the services, model and endpoint, so these must outlive it, and
// services.installs must not be null because the constructor dereferences it.
class DownloadRun {
 public:
  DownloadRun(const ModelsServices& services, const CatalogModel& model, const std::string& endpoint,
              std::uint64_t generation)
      : s_(services), installs_(*services.installs), model_(model), endpoint_(endpoint), generation_(generation) {}

  void run() {
    // A cancel can arrive before the task gets here. Comparing it with the run's own generation
    // keeps a request meant for another download from ending this one.
    if (installs_.take_cancel_request() == generation_) {
      logf("models", "скачивание «{}» отменено до старта", model_.id);
      installs_.finish_download(generation_, DownloadPhase::Cancelled, kCancelledByUser);
      emit_cancelled();
      return;
    }
    if (!s_.data_dir) return fail("нет каталога конфига");
    dir_ = models_dir(*s_.data_dir);
    (void)fs::create_dirs(dir_);
    final_name_ = fmt::format("{}-v{}.bin", model_.id, model_.version);
    final_path_ = dir_ / final_name_;
    part_path_ = dir_ / (final_name_ + ".part");
    meta_path_ = dir_ / (final_name_ + ".part.meta");

    // Asks for the full model size plus a tenth, even when resuming: 1000 bytes need 1100 free. A
    // sum that overflows is refused, and a missing or failed free-space query counts as 0 bytes
    // free.
    std::uint64_t free = s_.free_space ? s_.free_space(dir_).value_or(0) : 0;
    std::uint64_t needed = 0;
    if (__builtin_add_overflow(model_.size, model_.size / 10, &needed) || free < needed)
      return fail("недостаточно места на диске");

    url_ = join_url(endpoint_base_url(endpoint_), model_.file);
    logf("models", "скачивание «{}» v{} с {}", model_.id, model_.version, url_);

    // decide_resume also feeds the kept bytes into hash_, so it has to run before the transfer
    // adds to the digest. At offset 0 an empty .part must be made first, since accept_head opens
    // it for appending without O_CREAT.
    resume_offset_ = decide_resume();
    if (resume_offset_ == 0 && !create_empty_part()) return fail("не создать файл загрузки");
    if (!transfer()) return;
    verify_and_install();
  }

 private:
  // Bytes of the partial file that can be kept, already fed into the digest.
  std::uint64_t decide_resume() {
    struct stat part{};
    struct stat meta{};
    if (::stat(part_path_.c_str(), &part) != 0 || ::stat(meta_path_.c_str(), &meta) != 0) return 0;
    std::uint64_t m = read_part_meta(meta_path_);
    if (m > static_cast<std::uint64_t>(part.st_size)) {
      log_download_note(model_.id, "meta противоречит .part — начинаю с нуля");
      return 0;
    }
    if (m == 0) return 0;
    // A chunk is written before its sidecar, so .part can be longer than the recorded count after
    // an interruption. With 1500 bytes in .part and 1000 recorded, the file is cut to 1000 and
    // hashed, which matches the later request for bytes from 1000 on.
    int fd = ::open(part_path_.c_str(), kPartFlags);
    if (fd >= 0) {
      (void)::ftruncate(fd, static_cast<off_t>(m));
      ::close(fd);
    }
    if (auto r = hash_file_into(part_path_, hash_); !r) {
      log_download_note(model_.id, fmt::format(".part не читается ({}) — начинаю с нуля", r.error()));
      // The failed read may have fed part of the file into the digest, so it is replaced before
      // starting from 0.
      hash_ = crypto::Sha256{};
      return 0;
    }
    logf("models", "докачка «{}» с байта {}", model_.id, m);
    installs_.set_downloaded(generation_, m);
    return m;
  }

  bool create_empty_part() {
    int fd = ::open(part_path_.c_str(), kPartFlags | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  bool cancel_requested() const { return installs_.cancel_request() == generation_; }

  // Only a 200 (fresh start) or a 206 to our range request carries model
  // bytes; anything else is refused before a byte is stored.
  bool accept_head(const http::Response& head) {
    head_seen_ = true;
    bool resumed = resume_offset_ > 0;
    if (resumed && head.status == 416 && resume_offset_ == model_.size) {
      // The partial file already holds every byte (an earlier run stopped
      // before installing it): nothing is left to send, verify what is there.
      nothing_left_ = true;
      return false;
    }
    if (head.status != 200 && !(resumed && head.status == 206)) {
      kept_error_ = fmt::format("сервер ответил HTTP {} — файл модели не записан", head.status_text());
      // A range the server cannot satisfy will never resume: start clean next time.
      if (resumed && head.status == 416) discard_partial();
      return false;
    }
    // A 200 carries the file from its first byte, so offset, digest and .part go back to empty;
    // appending would put a full copy after the kept bytes.
    if (resumed && head.status != 206) {
      logf("models", "сервер отдал {} вместо 206 — начинаю «{}» с нуля", head.status_text(), model_.id);
      resume_offset_ = 0;
      hash_ = crypto::Sha256{};
      (void)create_empty_part();
    }
    fd_ = ::open(part_path_.c_str(), kPartFlags | O_APPEND);
    if (fd_ < 0) {
      kept_error_ = fmt::format("не открыть файл загрузки: {}", fs::os_error_text(errno));
      return false;
    }
    downloaded_ = resume_offset_;
    last_progress_ = s_.now() - std::chrono::seconds(1);
    if (cancel_requested()) {
      cancelled_ = true;
      return false;
    }
    return true;
  }

  // Stores one piece; false stops the transfer. Bytes go to the file before the digest and the
  // sidecar, so the sidecar does not count bytes whose write failed. Cancel is checked last, when
  // the current chunk is already recorded.
  bool accept_chunk(std::string_view chunk) {
    // The first test keeps the subtraction from wrapping. With size 1000 and 900 stored, a chunk
    // of 150 is refused because only 100 are left.
    if (downloaded_ > model_.size || chunk.size() > model_.size - downloaded_) {
      // More bytes than the catalogue announced: this is not the model.
      kept_error_ = kSizeMismatch;
      discard_partial();
      return false;
    }
    if (!fs::write_all(fd_, chunk)) {
      kept_error_ = "запись: " + fs::os_error_text(errno);
      return false;
    }
    hash_.update(chunk);
    downloaded_ += chunk.size();
    write_meta();
    installs_.set_downloaded(generation_, downloaded_);
    auto now = s_.now();
    if (now >= last_progress_ && now - last_progress_ >= kProgressInterval) {
      emit_progress();
      last_progress_ = now;
    }
    if (cancel_requested()) {
      cancelled_ = true;
      return false;
    }
    return true;
  }

  // Rewritten after every chunk, so replaced without a flush to disk: a
  // sidecar lost in a crash only restarts the download from byte 0, and
  // one ahead of the partial file is caught by the length check on resume.
  void write_meta() { (void)fs::replace_file(meta_path_, fmt::format("{}", downloaded_), {.flush = false}); }

  void discard_partial() {
    ::unlink(part_path_.c_str());
    ::unlink(meta_path_.c_str());
  }

  // The transfer; false when the run has already ended.
  bool transfer() {
    http::Request request;
    request.url = url_;
    if (resume_offset_ > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", resume_offset_));
    request.connect_timeout = s_.download_limits.connect_timeout;
    request.low_speed_bytes = s_.download_limits.low_speed_bytes;
    request.low_speed_time = s_.download_limits.low_speed_time;
    http::StreamHandlers handlers;
    handlers.on_head = [this](const http::Response& head) { return accept_head(head); };
    handlers.on_chunk = [this](std::string_view chunk) { return accept_chunk(chunk); };
    handlers.should_stop = [this] { return cancel_requested(); };
    // Set before the stream starts because the 416 branch leaves accept_head before downloaded_ is
    // assigned there, and the size check in verify_and_install needs the count.
    downloaded_ = resume_offset_;
    auto reply = s_.http->stream(request, handlers);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Tested before the reply, since accept_head stopped the stream itself and that stop would
    // otherwise be reported as a network error.
    if (nothing_left_) return true;

    // Reasons noted by the callbacks take precedence over the reply. A reply that ended normally
    // with too few bytes passes here and is caught by the size check in verify_and_install.
    if (!cancelled_ && !kept_error_) {
      if (!reply && cancel_requested())
        cancelled_ = true;  // a cancel broke a stalled wait
      else if (!reply && !head_seen_)
        kept_error_ = fmt::format("сеть: {} — .part сохранён, докачка при следующей попытке", reply.error().message);
      else if (!reply)
        kept_error_ = fmt::format("сеть: {} — докачка при следующей попытке", reply.error().message);
      else if (!head_seen_)
        kept_error_ = "сеть: ответ без заголовка — .part сохранён, докачка при следующей попытке";
    }
    if (cancelled_) {
      logf("models", "скачивание «{}» отменено на {}/{} байт — .part сохранён", model_.id, downloaded_, model_.size);
      finish_cancelled();
      return false;
    }
    if (kept_error_) {
      fail(*kept_error_);
      return false;
    }
    return true;
  }

  void verify_and_install() {
    // The phase change succeeds only from the expected phase, so a cancel that got in first makes
    // it fail and the run ends as cancelled, with .part left for a later run.
    if (!installs_.transition_phase(generation_, DownloadPhase::Downloading, DownloadPhase::Verifying)) {
      logf("models", "«{}»: отмена принята перед verifying — установка не выполняется", model_.id);
      return finish_cancelled();
    }
    emit_phase(DownloadPhase::Verifying);
    std::string digest = hash_.finish_hex();
    // accept_chunk refuses surplus bytes, so a mismatch here normally means the stream ended
    // short. Both partial files go, and the next run starts from 0.
    if (downloaded_ != model_.size) {
      discard_partial();
      return fail(kSizeMismatch);
    }
    if (digest != text::to_lower(model_.sha256)) {
      discard_partial();
      return fail(kDigestMismatch);
    }
    if (!installs_.transition_phase(generation_, DownloadPhase::Verifying, DownloadPhase::Installing)) {
      logf("models", "«{}»: фаза не verifying (отмена) — установка не выполняется", model_.id);
      return finish_cancelled();
    }
    emit_phase(DownloadPhase::Installing);

    struct stat st{};
    // A model file that is loaded at this moment is not replaced. The full .part and its sidecar
    // stay, so a retry asks for bytes from the end, and a 416 then leads back to verification
    // without fetching the model again.
    auto loaded = s_.speech.loaded_model_path ? s_.speech.loaded_model_path() : std::nullopt;
    if (::stat(final_path_.c_str(), &st) == 0 && loaded && same_path_lexical(final_path_, *loaded))
      return fail("целевой файл модели загружен в память — скачано в .part, повторите после смены активной модели");
    // The registry is flushed when it is saved: the model it names must be
    // on disk first, or a power loss could leave it naming a short file.
    if (auto r = s_.flush_file(part_path_); !r)
      return fail(fmt::format("файл загрузки не записан на диск: {}", r.error()));
    if (::rename(part_path_.c_str(), final_path_.c_str()) != 0)
      return fail(fmt::format("не переименовать файл загрузки: {}", fs::os_error_text(errno)));
    // Puts the rename itself on disk before the registry names the file.
    fs::flush_directory_of(final_path_);
    ::unlink(meta_path_.c_str());
    if (auto r = register_downloaded_model(*s_.data_dir, model_.id, model_.version, final_name_, digest, model_.size);
        !r)
      return fail(fmt::format("manifest не записан: {}", r.error()));
    logf("models", "«{}» v{} скачана: {} ({} байт)", model_.id, model_.version, final_path_.string(), model_.size);
    emit_progress();

    // The model is installed by now, so a manual model path or a failed activation still ends in
    // Completed, with a reason attached. A path of blanks alone counts as unset.
    bool activated = false;
    std::optional<std::string> reason;
    Config config = load_config();
    if (!text::trim(config.whisper_model_path).empty()) {
      logf("models", "manual override активен — «{}» v{} установлена, НЕ активирована", model_.id, model_.version);
      reason = "установлена, но не активирована: модель задана вручную";
    } else if (auto r = activate_model(*s_.data_dir, model_.id, model_.version); r) {
      activated = true;
    } else {
      log_download_note(model_.id, "автоактивация не удалась: " + r.error());
      reason = "установлена, но не активирована: " + r.error();
    }
    installs_.finish_download(generation_, DownloadPhase::Completed, reason);
    json::Value payload = base_payload();
    payload["phase"] = phase_json_text(DownloadPhase::Completed);
    payload["downloaded"] = downloaded_;
    payload["total"] = model_.size;
    payload["activated"] = activated;
    payload["reason"] = reason ? json::Value(*reason) : json::Value(nullptr);
    emit("models-download-finished", payload);
    if (s_.refresh_model_notice) s_.refresh_model_notice();
  }

  void fail(const std::string& message) { fail_model_download(s_, model_, generation_, message); }

  // Leaves .part and its sidecar in place, so the next run can resume from downloaded_.
  void finish_cancelled() {
    installs_.finish_cancelled(generation_, downloaded_, kCancelledByUser);
    emit_cancelled();
  }

  json::Value base_payload() const { return download_payload(model_); }

  void emit_progress() {
    json::Value payload = base_payload();
    payload["downloaded"] = downloaded_;
    payload["total"] = model_.size;
    emit("models-progress", payload);
  }

  void emit_phase(DownloadPhase phase) {
    json::Value payload = base_payload();
    payload["phase"] = phase_json_text(phase);
    payload["downloaded"] = downloaded_;
    payload["total"] = model_.size;
    emit("models-phase", payload);
  }

  void emit_cancelled() {
    json::Value payload = base_payload();
    payload["phase"] = phase_json_text(DownloadPhase::Cancelled);
    payload["downloaded"] = downloaded_;
    emit("models-download-cancelled", payload);
  }

  void emit(std::string_view name, const json::Value& payload) { emit_download_event(s_, name, payload); }

  const ModelsServices& s_;
  InstallManager& installs_;
  const CatalogModel& model_;
  const std::string& endpoint_;
  std::uint64_t generation_;

  Path dir_, final_path_, part_path_, meta_path_;
  std::string final_name_, url_;
  crypto::Sha256 hash_;
  std::uint64_t resume_offset_ = 0;
  std::uint64_t downloaded_ = 0;
  Clock::time_point last_progress_{};
  int fd_ = -1;
  bool head_seen_ = false;
  bool nothing_left_ = false;
  bool cancelled_ = false;
  // Why the run must fail, noted by a callback or after the stream; empty while there is no
  // reason.
  std::optional<std::string> kept_error_;
};

}  // namespace

// Needs no DownloadRun, so a caller without one can report a failure the same way. The state is
// stored before the event goes out, so a page that reacts by asking for the status finds the
// failure there.
void fail_model_download(const ModelsServices& services, const CatalogModel& model, std::uint64_t generation,
                         const std::string& message) {
  log_download_note(model.id, message);
  services.installs->finish_download(generation, DownloadPhase::Failed, message);
  json::Value payload = download_payload(model);
  payload["phase"] = phase_json_text(DownloadPhase::Failed);
  payload["error"] = message;
  emit_download_event(services, "models-download-failed", payload);
}

void run_model_download(const ModelsServices& services, const CatalogModel& model, const std::string& endpoint,
                        std::uint64_t generation) {
  DownloadRun(services, model, endpoint, generation).run();
}

}  // namespace talvane
