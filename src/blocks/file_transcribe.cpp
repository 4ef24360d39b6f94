/*
 * Turns a chosen media file into text: a picker thread claims the single job slot, then a job
 * thread decodes, resamples, recognizes, optionally polishes, and delivers the text. The slot,
 * guarded by `slot_`, holds the stage, progress and result that state() reports, and it stays
 * taken until the job has shown its ending. Cancelling only raises a shared flag, which the job
 * checks between steps and hands to the recognizer. Text over the length limit skips polishing and
 * the keystroke and is offered for saving instead.
 */
#include "blocks/file_transcribe.h"

#include <system_error>

#include "blocks/dictation/paste.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "native/talvane_native.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace talvane {
namespace {

constexpr const char* kAlreadyRunning = "Расшифровка уже идёт — дождитесь завершения или отменьте";

void send(const FileJobDesk& desk, const FileTranscribeEvent& event) {
  if (desk.events) (void)emit_file_transcribe(*desk.events, event);
}

}  // namespace

shell::FileFilter file_picker_filter() {
  return {"Аудио и видео", {"mp3", "wav", "m4a", "aac", "flac", "aiff", "caf", "mp4", "mov"}};
}

std::expected<DecodedFile, std::string> decode_media_file(const std::string& path) {
  // The decoder takes a C string, so an embedded NUL would cut the path short and name a different
  // file.
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("путь файла содержит недопустимые байты"));
  DecodedAudio* audio = talvane_decode_audio(path.c_str());
  if (!audio) return std::unexpected(std::string("не хватило памяти на декодирование"));
  std::expected<DecodedFile, std::string> out;
  // From here each branch fills `out` instead of returning, so the single free below covers every
  // outcome. A reported error wins over any samples.
  if (audio->error) {
    out = std::unexpected(text::from_utf8_lossy(audio->error));
  } else if (!audio->samples || audio->count == 0 || audio->sample_rate == 0) {
    out = std::unexpected(std::string("аудио пустое или не читается"));
  } else {
    // Copies the samples, which must outlive the decoder's buffer freed below.
    out = DecodedFile{{audio->samples, audio->samples + audio->count}, audio->sample_rate};
  }
  talvane_decode_free(audio);
  return out;
}

// `name` and `progress` are written even when absent, as null; the other optional fields are left
// out.
json::Ordered to_json(const TranscribeState& state) {
  json::Ordered o = json::Ordered::object();
  o["stage"] = state.stage;
  o["name"] = state.name ? json::Ordered(*state.name) : json::Ordered(nullptr);
  o["progress"] = state.progress ? json::Ordered(*state.progress) : json::Ordered(nullptr);
  if (state.error) o["error"] = *state.error;
  if (state.paste_note) o["paste_note"] = *state.paste_note;
  if (state.saved_to) o["saved_to"] = *state.saved_to;
  return o;
}

namespace {

bool plain_file_name(const std::filesystem::path& name) {
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

// "/tmp/talk.mp3" shows as "talk.mp3"; a path with no usable last part, such as "/" or "..", is
// shown whole.
std::string file_display_name(const std::filesystem::path& path) {
  auto name = path.filename();
  return text::from_utf8_lossy(plain_file_name(name) ? name.native() : path.native());
}

// "/tmp/talk.mp3" gives "talk.txt" and "a.tar.gz" gives "a.tar.txt", as only the last extension
// goes. A path without a plain name gets the default word.
std::string proposed_text_name(const std::filesystem::path& path) {
  auto stem = plain_file_name(path.filename()) ? path.stem().native() : std::string();
  return (stem.empty() ? std::string("расшифровка") : text::from_utf8_lossy(stem)) + ".txt";
}

// A running dictation is discarded before the dialog opens, even if the user then picks nothing.
// The dialog has its own thread, so this returns at once.
void FileJobs::pick(const FileJobDesk& desk) {
  if (desk.is_recording && desk.is_recording()) {
    log_line("file", "идущая диктовка выброшена (выбран файл для расшифровки)");
    if (desk.cancel_dictation) desk.cancel_dictation();
  }
  try {
    spawn_thread("file-picker", [this, desk] { run_picker(desk); }).detach();
  } catch (const std::system_error& e) {
    logf("file", "выбор файла не запущен: {}", e.what());
  }
}

void FileJobs::run_picker(const FileJobDesk& desk) {
  auto path = desk.open_dialog({file_picker_filter()});
  if (!path) return;

  // Held from the check until the job thread is launched, so two pickers can't both find the slot
  // free.
  std::unique_lock lock(slot_);
  if (job_) {
    lock.unlock();
    log_line("file", "старт отклонён: расшифровка уже идёт");
    send(desk, {.stage = "error", .error = kAlreadyRunning});
    return;
  }
  // Shared by the slot and the job thread; its address also identifies the job in store_progress.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  job_ = FileJob{.cancel = cancel, .generation = ++generation_, .stage = "decoding", .name = file_display_name(*path)};
  logf("file", "старт расшифровки: {}", path->string());
  try {
    // A job that panics must not keep the slot: the dictation would never
    // start again.
    spawn_thread("file-job", [this, desk, path = *path, cancel] {
      if (!run_guarded([&] { run_job(desk, path, cancel); })) {
        clear();
        if (desk.hide_pill) desk.hide_pill();
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The slot was filled before the launch, so a failed launch must empty it or every later pick
    // would be refused.
    job_.reset();
    lock.unlock();
    logf("file", "ошибка расшифровки: {}", e.what());
    send(desk, {.stage = "error", .error = std::string(e.what())});
  }
}

// An absent name keeps the stored one, so later stages don't erase it. The event is sent after the
// lock is released.
void FileJobs::set_stage(const FileJobDesk& desk, std::string stage, std::optional<std::string> name,
                         std::optional<double> duration_s) {
  {
    std::lock_guard lock(slot_);
    if (job_) {
      job_->stage = stage;
      if (name) job_->name = name;
    }
  }
  send(desk, {.stage = std::move(stage), .name = std::move(name), .duration_s = duration_s});
}

void FileJobs::store_progress(const std::shared_ptr<std::atomic<bool>>& job, std::int32_t progress) {
  std::lock_guard lock(slot_);
  // Comparing the flag pointers keeps a late report of an earlier job out of a newer job's state.
  if (job_ && job_->cancel == job) job_->progress = progress;
}

ProgressSink FileJobs::progress_sink(const FileJobDesk& desk, std::shared_ptr<std::atomic<bool>> cancel) {
  // The last value passed on belongs to this job alone: the next job's
  // first report is never compared with this job's last one.
  struct Last {
    std::mutex lock;
    std::optional<int> value;
  };
  auto last = std::make_shared<Last>();
  return [this, desk, cancel = std::move(cancel), last](int p) {
    if (cancel->load(std::memory_order_relaxed)) return;
    {
      std::lock_guard lock(last->lock);
      // Repeats are dropped: reports 10, 10, 11 send two events.
      if (last->value == p) return;
      last->value = p;
    }
    store_progress(cancel, p);
    send(desk, {.stage = "transcribing", .progress = p});
  };
}

void FileJobs::clear() {
  std::lock_guard lock(slot_);
  job_.reset();
}

// Records the ending in the slot without freeing it, so state() can still return it; the caller
// clears the slot after its pause.
void FileJobs::finish_with(const FileJobDesk& desk, const FileTranscribeEvent& end) {
  {
    std::lock_guard lock(slot_);
    if (job_) {
      job_->stage = end.stage;
      job_->error = end.error;
      job_->paste_note = end.paste_note;
      job_->saved_to = end.saved_to;
    }
  }
  send(desk, end);
}

// The order matters: the ending is published, stays visible for the pause, then the pill goes and
// the slot is freed. A new file is refused until that last step. finish_cancelled and finish_done
// follow the same order with their own pauses.
void FileJobs::finish_error(const FileJobDesk& desk, const std::string& text) {
  logf("file", "ошибка расшифровки: {}", text);
  finish_with(desk, {.stage = "error", .error = text});
  desk.pause(kFileErrorPause);
  desk.hide_pill();
  clear();
}

void FileJobs::finish_cancelled(const FileJobDesk& desk) {
  log_line("file", "расшифровка отменена пользователем");
  finish_with(desk, {.stage = "cancelled"});
  desk.pause(kFileCancelPause);
  desk.hide_pill();
  clear();
}

void FileJobs::finish_done(const FileJobDesk& desk, const FileTranscribeEvent& done) {
  finish_with(desk, done);
  desk.pause(kFileDonePause);
  desk.hide_pill();
  clear();
}

void FileJobs::run_job(const FileJobDesk& desk, const std::filesystem::path& path,
                       std::shared_ptr<std::atomic<bool>> cancel) {
  // Read once, so settings changed during the job don't affect it.
  const Config config = load_config();
  start_processor_load_window();  // recognition takes the processors left free while the file decodes
  set_stage(desk, "decoding", file_display_name(path));
  desk.show_pill();

  auto decoded = desk.decode(text::from_utf8_lossy(path.native()));
  // Checked before the decoding error, so a cancelled job ends as cancelled even if decoding
  // failed too.
  if (cancel->load(std::memory_order_acquire)) return finish_cancelled(desk);
  if (!decoded) return finish_error(desk, decoded.error());
  // For example, 480000 samples at 48000 Hz make 10.0 s.
  const double duration = static_cast<double>(decoded->samples.size()) / decoded->sample_rate;
  const auto samples = resample_to_16k(decoded->samples, decoded->sample_rate);
  const std::uint32_t rate = decoded->sample_rate;
  // Frees the samples at the original rate before recognition starts; only the resampled copy is
  // needed from here, and the rate was saved above for the log.
  decoded.value() = {};
  logf("file", "декодировано: {:.1f} с @ {} Гц", duration, rate);
  set_stage(desk, "transcribing", std::nullopt, duration);

  if (auto loaded = desk.recogniser.acquire(config.whisper_model_path, config.use_gpu); !loaded)
    return finish_error(desk, loaded.error());
  auto recognised = desk.recogniser.transcribe(samples, config.language, progress_sink(desk, cancel), cancel.get());
  if (!recognised) {
    // A cancel shows either in the flag or in the recognizer's error text, and neither may be
    // reported as a failure.
    if (cancel->load(std::memory_order_acquire) || recognised.error().find("отменено") != std::string::npos)
      return finish_cancelled(desk);
    return finish_error(desk, "Распознавание: " + recognised.error());
  }
  std::string text(text::trim(recognised->text));
  if (text.empty()) return finish_error(desk, "Речь не распознана — в файле нет голоса");
  logf("file", "распознано: {} символов за {} мс", text::count_scalars(text), recognised->infer_ms);
  if (cancel->load(std::memory_order_acquire)) return finish_cancelled(desk);

  FileTranscribeEvent done{.stage = "done", .polish_ran = false, .asr_ms = recognised->infer_ms};
  // Counts characters, not bytes: a six-letter Cyrillic word counts as 6 although it takes 12
  // bytes in UTF-8. The answer is fixed here, before polishing, and also decides the keystroke and
  // the save dialog.
  const bool within_limit = text::count_scalars(text) <= FILE_TEXT_LIMIT;
  const bool polish_on = (desk.polish_override ? desk.polish_override() : std::nullopt).value_or(config.polish_enabled);
  std::optional<PolishOutcome> polished;
  const std::string mode = effective_polish_mode(config);
  if (polish_on && !within_limit) {
    // The skipped polish is reported through the "done" event, and the job goes on with the
    // recognized text.
    done.polish_error = fmt::format("Текст длиннее {} знаков — без полировки", FILE_TEXT_LIMIT);
  } else if (polish_on && mode == "pcs") {
    set_stage(desk, "polishing");
    polished = desk.restore_punctuation(text);
  } else if (polish_on) {
    // Unlike a dictation, the mode "off" does not stop a switched-on polish.
    if (auto key = config_api_key()) {
      set_stage(desk, "polishing");
      polished = desk.polish(config, *key, text);
    }
  }
  // As with a dictation, the outcome's text is taken even after a failure, and `polish_ran` means
  // only that polishing was attempted.
  if (polished) {
    if (!polished->polished) {
      logf("file", "{}полировка не удалась ({}) — текст без обработки", mode == "pcs" ? "PCS-" : "",
           polished->error.value_or("неизвестно"));
    }
    done.polish_error = polished->error;
    text = polished->text;
    done.polish_ms = polished->elapsed_ms;
    done.polish_ran = true;
  }
  // The last check: once the text is handed over below, a cancel no longer changes how the job
  // ends.
  if (cancel->load(std::memory_order_acquire)) return finish_cancelled(desk);

  done.text_len = text::count_scalars(text);
  const bool keystroke = config.auto_paste && within_limit;
  if (keystroke && !desk.may_post_keys()) {
    log_line("file", "нет разрешения на вставку (PostEvent) — текст только в буфере");
    done.paste_note = kPasteNote;
  }
  if (auto handed = desk.paste(text, keystroke); !handed) logf("file", "main thread: {}", handed.error());

  if (!within_limit) {
    // Asked after the clipboard hand-over, so declining to save still ends in "done".
    auto target = desk.save_dialog(proposed_text_name(path));
    if (!target) {
      log_line("file", "сохранение отменено — текст остался в буфере");
    } else if (auto saved = fs::write_file(*target, text); !saved) {
      // Ends the job as an error and drops `done`, although the text was already handed to the
      // clipboard.
      return finish_error(desk, "Не удалось сохранить файл: " + saved.error());
    } else {
      logf("file", "текст сохранён: {}", target->string());
      done.saved_to = target->string();
    }
  }
  finish_done(desk, done);
}

// Returns a copy made under the lock, or nothing when no job holds the slot.
std::optional<TranscribeState> FileJobs::state() const {
  std::lock_guard lock(slot_);
  if (!job_) return std::nullopt;
  return TranscribeState{job_->stage, job_->name, job_->progress, job_->error, job_->paste_note, job_->saved_to};
}

// Only signals: the job thread notices the flag, reports the cancel and frees the slot itself, so
// running() stays true until then. The extra increment makes numbers skip: after job 1 is
// cancelled, the next is 3.
void FileJobs::cancel() {
  std::lock_guard lock(slot_);
  if (!job_) return;
  ++generation_;
  job_->cancel->store(true, std::memory_order_release);
  logf("file", "отмена расшифровки (поколение {})", job_->generation);
}

// Also true during the pause after a job's ending, since the slot is still taken.
bool FileJobs::running() const {
  std::lock_guard lock(slot_);
  return job_.has_value();
}

FileJobs& file_jobs() {
  // Never destroyed: a job thread may still run while the process exits.
  static auto* jobs = new FileJobs();
  return *jobs;
}

bool file_job_running() { return file_jobs().running(); }

void cancel_transcribe_file() { file_jobs().cancel(); }

}  // namespace talvane
