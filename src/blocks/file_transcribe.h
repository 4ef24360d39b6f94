// Transcription of an audio or video file: the user picks a file, it is
// decoded, recognised with the speech model, polished like a dictation and
// pasted; a text too long to paste is offered for saving instead.
//
// One job at a time lives in the slot of FileJobs, from the pick until the
// pill hides after the closing pause; while it is there a new pick is
// refused and a dictation does not start. The picker and the job run on
// plain threads of their own. Cancelling sets the job's flag: recognition
// aborts through it, and the job checks it between its steps.
//
// Everything the job reaches outside itself comes through FileJobDesk, so
// tests run it with fakes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/pipeline_events.h"
#include "blocks/polish/outcome.h"
#include "blocks/asr/recogniser.h"
#include "lib/config.h"
#include "platform/json.h"
#include "platform/shell/shell.h"

namespace talvane {

// Longest text (in characters) that is polished and pasted.
inline constexpr std::size_t FILE_TEXT_LIMIT = 20000;

inline constexpr std::chrono::milliseconds kFileDonePause{1500};
inline constexpr std::chrono::milliseconds kFileErrorPause{800};
inline constexpr std::chrono::milliseconds kFileCancelPause{400};

// The open dialog's one filter.
shell::FileFilter file_picker_filter();

// Decoded audio: mono samples at their own rate.
struct DecodedFile {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

// Decodes with the native decoder, with the job's error texts.
std::expected<DecodedFile, std::string> decode_media_file(const std::string& path);

struct FileJobDesk {
  EventSink* events = nullptr;
  std::function<void()> show_pill;
  std::function<void()> hide_pill;
  // Block the calling thread until the user answers; none when cancelled.
  std::function<std::optional<std::filesystem::path>(std::vector<shell::FileFilter>)> open_dialog;
  std::function<std::optional<std::filesystem::path>(std::string proposed_name)> save_dialog;
  std::function<std::expected<DecodedFile, std::string>(const std::string& path)> decode = decode_media_file;
  Recogniser recogniser;
  // The language-model service (polish_text) and the punctuation model.
  std::function<PolishOutcome(const Config&, const std::string& api_key, std::string_view text)> polish;
  std::function<PolishOutcome(std::string_view text)> restore_punctuation;
  // The pill's polish switch for one dictation, when set.
  std::function<std::optional<bool>()> polish_override;
  // Whether the paste keystroke may be posted.
  std::function<bool()> may_post_keys;
  // Hands the text to the main thread: clipboard, then the keystroke when asked.
  std::function<std::expected<void, std::string>(std::string text, bool keystroke)> paste;
  // The dictation: whether it records, and its cancelling.
  std::function<bool()> is_recording;
  std::function<void()> cancel_dictation;
  std::function<void(std::chrono::milliseconds)> pause;
};

// The reply of cmd_transcribe_state: the job's stage, from its end ("done",
// "error" or "cancelled") until the slot is cleared after the closing
// pause; an ended job also answers what its end says (`error`,
// `paste_note`, `saved_to`, each written only when set).
struct TranscribeState {
  std::string stage;
  std::optional<std::string> name;
  std::optional<std::int32_t> progress;
  std::optional<std::string> error;
  std::optional<std::string> paste_note;
  std::optional<std::string> saved_to;
  bool operator==(const TranscribeState&) const = default;
};
json::Ordered to_json(const TranscribeState& state);

// The path's last component when it is a plain file name, else the whole
// path; invalid UTF-8 replaced.
std::string file_display_name(const std::filesystem::path& path);

// The name proposed for saving a long text: "{stem}.txt", "расшифровка"
// when the path has no stem.
std::string proposed_text_name(const std::filesystem::path& path);

class FileJobs {
 public:
  // cmd_pick_transcribe_file: drops a recording dictation, then starts the
  // picker thread; returns at once.
  void pick(const FileJobDesk& desk);
  // The picker thread's body: the dialog, then the slot and the job thread.
  void run_picker(const FileJobDesk& desk);
  // The job thread's body.
  void run_job(const FileJobDesk& desk, const std::filesystem::path& path, std::shared_ptr<std::atomic<bool>> cancel);

  // cmd_transcribe_state: none when the slot is empty.
  std::optional<TranscribeState> state() const;
  // The cancel command: sets the running job's flag.
  void cancel();
  bool running() const;

 private:
  struct FileJob {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::uint64_t generation = 0;
    std::string stage;
    std::optional<std::string> name;
    std::optional<std::int32_t> progress;
    // Set by the job's end, with its stage.
    std::optional<std::string> error;
    std::optional<std::string> paste_note;
    std::optional<std::string> saved_to;
  };

  void set_stage(const FileJobDesk& desk, std::string stage, std::optional<std::string> name = {},
                 std::optional<double> duration_s = {});
  void store_progress(const std::shared_ptr<std::atomic<bool>>& job, std::int32_t progress);
  ProgressSink progress_sink(const FileJobDesk& desk, std::shared_ptr<std::atomic<bool>> cancel);
  // Stores the job's end as its stage, then sends it: from that moment on
  // the state answers the end, never the last working stage.
  void finish_with(const FileJobDesk& desk, const FileTranscribeEvent& end);
  void finish_error(const FileJobDesk& desk, const std::string& text);
  void finish_cancelled(const FileJobDesk& desk);
  void finish_done(const FileJobDesk& desk, const FileTranscribeEvent& done);
  void clear();

  mutable std::mutex slot_;
  std::optional<FileJob> job_;
  std::uint64_t generation_ = 0;
};

// The application's slot.
FileJobs& file_jobs();

// Whether a file job holds the slot (a dictation does not start then).
bool file_job_running();
// Cancels the running job of the application's slot, when there is one.
void cancel_transcribe_file();

}  // namespace talvane
