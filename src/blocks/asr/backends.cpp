/*
 * Finds the directory of the kernel libraries, has ggml load them and checks that a processor
 * backend is registered. load_recognition_backends does this through a local static, so threads
 * that call at once wait for the one load, and a directory named after it changes nothing.
 */
#include "blocks/asr/backends.h"

#include <mutex>
#include <optional>
#include <system_error>

#include <ggml-backend.h>

#include "blocks/asr/log.h"
#include "lib/log.h"

namespace talvane {
namespace {

std::mutex& dir_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::filesystem::path>& chosen_dir() {
  static std::optional<std::filesystem::path> dir;
  return dir;
}

std::filesystem::path backend_dir() {
  {
    std::lock_guard guard(dir_lock());
    if (chosen_dir()) return *chosen_dir();
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

bool load_once() {
  route_whisper_log();
  const std::filesystem::path dir = backend_dir();
  if (!dir.empty()) ggml_backend_load_all_from_path(dir.c_str());
  // The load call returns nothing, so success is read from ggml's device list; this also covers an
  // empty directory path, for which the load is skipped.
  if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) return true;
  logf("asr", "нет библиотеки распознавания для этого процессора (libggml-cpu-*.so) в {}",
       dir.empty() ? std::string("(каталог программы неизвестен)") : dir.string());
  return false;
}

}  // namespace

bool load_recognition_backends() {
  static const bool loaded = load_once();
  return loaded;
}

void use_recognition_backend_dir(std::filesystem::path dir) {
  std::lock_guard guard(dir_lock());
  chosen_dir() = std::move(dir);
}

}  // namespace talvane
