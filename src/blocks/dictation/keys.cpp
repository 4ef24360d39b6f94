// The temporary Enter and Escape keys of a running recording.
//
// Registering runs on a detached thread and may finish after the recording
// has already ended. The release marks the recording as ended and takes
// the "registered" flag back in one swap; the registering thread sets that
// flag and then looks at the mark. Whichever comes second sees the other's
// write, so one of the two removes the keys: Enter never stays taken after
// a recording. Registering and unregistering never overlap, and an
// unregistering that comes late leaves a newer recording's keys alone.
#include "blocks/dictation/keys.h"

#include "blocks/dictation/dictation.h"
#include "lib/log.h"

namespace talvane {
namespace {

void unregister_both(const DictationDesk& desk) {
  if (!desk.shortcuts) return;
  for (const char* text : kTemporaryKeys)
    if (auto key = parse_shortcut(text)) (void)desk.shortcuts->unregister(*key);
}

void register_key(const DictationDesk& desk, const char* text, std::function<void(KeyState)> handler) {
  if (!desk.shortcuts || !handler) return;
  if (auto key = parse_shortcut(text)) (void)desk.shortcuts->register_shortcut(*key, std::move(handler));
}

}  // namespace

void Dictation::spawn_temporary_keys(const DictationDesk& desk, const Config& config) {
  const std::uint64_t current = generation();
  const bool enter = config.enter_finishes;
  const bool escape = config.esc_cancels;
  desk.spawn_detached([this, desk, current, enter, escape] { register_temporary_keys(desk, current, enter, escape); });
}

void Dictation::register_temporary_keys(const DictationDesk& desk, std::uint64_t generation, bool enter,
                                        bool escape) {
  std::lock_guard guard(keys_lock_);
  // The recording ended before this thread got here: nothing to take.
  if (keys_ended_.load() >= generation) return;
  unregister_both(desk);
  if (enter) register_key(desk, kTemporaryKeys[0], desk.on_enter_key);
  if (escape) register_key(desk, kTemporaryKeys[1], desk.on_escape_key);
  if (enter && escape) log_line("keys", "Enter-стоп и Esc-отмена зарегистрированы (до конца записи)");
  else if (enter) log_line("keys", "Enter-стоп зарегистрирован (до конца записи)");
  else if (escape) log_line("keys", "Esc-отмена зарегистрирована (до конца записи)");
  keys_owner_ = generation;
  temp_keys_active_.store(enter || escape);
  // A release that ran meanwhile found the flag still clear.
  if (keys_ended_.load() >= generation && temp_keys_active_.exchange(false)) drop_temporary_keys(desk);
}

void Dictation::release_temporary_keys(const DictationDesk& desk) {
  const std::uint64_t current = generation();
  std::uint64_t ended = keys_ended_.load();
  while (ended < current && !keys_ended_.compare_exchange_weak(ended, current)) {
  }
  if (temp_keys_active_.exchange(false))
    desk.spawn_detached([this, desk, current] { unregister_temporary_keys(desk, current); });
}

void Dictation::unregister_temporary_keys(const DictationDesk& desk, std::uint64_t generation) {
  std::lock_guard guard(keys_lock_);
  // A newer recording has registered its own keys already.
  if (keys_owner_ > generation) return;
  drop_temporary_keys(desk);
}

void Dictation::drop_temporary_keys(const DictationDesk& desk) {
  unregister_both(desk);
  log_line("keys", "временные клавиши сняты");
}

}  // namespace talvane
