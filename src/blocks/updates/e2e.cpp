/*
 * Runs one unattended check and install: the coroutine waits, then hands the blocking steps to a
 * worker, which stops when the sentinel exists and otherwise checks and installs. The check fills
 * the pending slot that the install reads, so their order matters. The sentinel is written before
 * the install, because a successful install ends in a restart and nothing after it can be relied
 * on.
 */
#include "blocks/updates/e2e.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blocks/models/catalog.h"
#include "blocks/updates/install.h"
#include "lib/log.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace talvane {

std::optional<std::filesystem::path> update_e2e_sentinel_path() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/' || !text::is_valid_utf8(home)) return std::nullopt;
  return std::filesystem::path(home) / kUpdateE2eSentinel;
}

bool write_update_e2e_sentinel(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = fs::write_all(fd, "e2e");
  ::close(fd);
  return written;
}

void update_e2e_steps(const UpdateEnv& env) {
  auto sentinel = update_e2e_sentinel_path();
  if (!sentinel) {
    log_line("update-e2e", "HOME не задан или непригоден — самопроверка не запускается");
    return;
  }
  struct stat st{};
  // lstat looks at the entry itself, so even a dangling link at this path counts as a sentinel and
  // ends the run.
  if (::lstat(sentinel->c_str(), &st) == 0) {
    logf("update-e2e", "sentinel найден ({}) — пропускаю", sentinel->string());
    return;
  }
  UpdateCheckResult result = run_update_check(env);
  logf("update-e2e", "чек: current={} available={} error={}", result.current,
       result.available ? result.available->version : "нет",
       result.error ? "Some(" + debug_quote(*result.error) + ")" : "None");
  if (!result.available) {
    log_line("update-e2e", "обновления нет — тест чека завершён");
    return;
  }
  log_line("update-e2e", "начинаю установку…");
  (void)write_update_e2e_sentinel(*sentinel);
  if (auto installed = install_pending_update(env); !installed)
    logf("update-e2e", "ОШИБКА установки: {}", installed.error());
}

runtime::Task run_update_e2e(UpdateEnv env) {
  co_await runtime::sleep_for(std::chrono::seconds(6));
  // The lambda holds its own copy of env, because this coroutine may finish before the worker
  // does.
  runtime::spawn_blocking([env] { update_e2e_steps(env); });
}

}  // namespace talvane
