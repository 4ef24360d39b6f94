/*
 * Reads and replaces the feeds' small JSON state files, with each file's limit and error wording
 * held in a FileTexts record built once. read_json looks at the path, opens it, checks the opened
 * file again and parses what it read. write_json refuses links and directories, prepares the
 * directory, fills a temporary file, looks at the target once more and renames. A process-wide
 * hook, guarded by a mutex, can make single write steps fail; the two clock functions stand apart.
 */
#include "blocks/publisher/state_files.h"

#include <cerrno>
#include <chrono>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs.h"

namespace talvane::state_files {
namespace {

// The patterns are known only at run time, so fmt cannot check them when compiling: a pattern with
// more placeholders than arguments throws, and literal braces must be doubled.
std::string fill(std::string_view pattern, auto&&... args) {
  return fmt::format(fmt::runtime(pattern), std::forward<decltype(args)>(args)...);
}

// look_failed and read_directory stay empty: read_json then takes any failed lstat for a missing
// file, and reports a directory through read_failed after opening it.
FileTexts make_feed() {
  FileTexts t;
  t.name = "message_feed.json";
  t.temp_tag = "message_feed";
  t.cap = 2'097'152;
  t.read_symlink = "message_feed.json — symlink: состояние не загружено (fail-closed)";
  t.too_large = "[messages] message_feed.json больше {} байт — не загружено (fail-closed)";
  t.read_failed = "message_feed.json не читается ({}) — fail-closed";
  t.malformed = "message_feed.json битый JSON ({}) — fail-closed";
  t.bad_schema = "message_feed.json: schema {} не поддерживается (ожидалась {}) — fail-closed";
  return t;
}

// The inbox and the notices word their read errors alike.
FileTexts make_strict(std::string name, std::string tag, std::uint64_t cap) {
  FileTexts t;
  t.name = name;
  t.temp_tag = std::move(tag);
  t.cap = cap;
  t.look_failed = name + " недоступен: {}";
  t.read_symlink = name + " — symlink: чтение отменено";
  t.read_directory = name + " — каталог: чтение отменено";
  t.too_large = name + " больше {} байт — чтение отменено";
  t.read_failed = name + " не читается: {}";
  t.malformed = name + " повреждён: {}";
  t.bad_schema = name + ": неизвестная схема {} (ожидалась {})";
  return t;
}

// The write texts follow one pattern for every file.
FileTexts with_write_texts(FileTexts t) {
  // Needs name and temp_tag filled in, as the texts are assembled from them.
  t.write_symlink = t.name + " — symlink: запись отменена";
  t.write_directory = t.name + " — каталог: запись отменена";
  t.temp_failed = "temp-запись " + t.temp_tag + ": {}";
  t.target_changed = t.name + " сменился на symlink/каталог: запись отменена";
  t.rename_failed = "rename " + t.temp_tag + ": {}";
  return t;
}

std::mutex hook_mutex;
std::function<int(WriteStep)> fault_hook;

int injected(WriteStep step) {
  std::function<int(WriteStep)> hook;
  {
    // The hook is copied under the lock and called outside it, so a hook may itself call
    // set_write_fault_hook without a deadlock.
    std::lock_guard lock(hook_mutex);
    hook = fault_hook;
  }
  return hook ? hook(step) : 0;
}

// mkdir -p with 0700 for every directory it creates.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial.empty() || partial == "/") continue;
    // EEXIST also comes back when a plain file has the name, hence the stat below. Directories
    // that already exist keep their mode.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(fs::os_error_text(errno));
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(fs::os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fs::os_error_text(ENOTDIR));
  return {};
}

bool is_link_or_dir(const std::filesystem::path& path) {
  struct stat st{};
  // Nothing at the path counts as no obstacle, as on the first write.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode);
}

// Creates, writes, flushes and closes a new temporary file beside `target`
// (the programs' one naming and creation); its path. Removed on failure.
std::expected<std::filesystem::path, std::string> write_temp(const std::filesystem::path& target,
                                                             std::string_view bytes) {
  if (int err = injected(WriteStep::OpenTemp); err != 0) return std::unexpected(fs::os_error_text(err));
  auto created = fs::create_temp_beside(target, {.mode = 0666});
  if (!created) return std::unexpected(fs::os_error_text(created.error()));
  const int fd = created->fd;
  const std::filesystem::path& temp = created->path;
  int err = 0;
  // err carries the first failure: each later step runs only while it is 0, and an injected errno
  // takes the place of the real call.
  if ((err = injected(WriteStep::WriteTemp)) == 0 && !fs::write_all(fd, bytes)) err = errno;
  if (err == 0 && (err = injected(WriteStep::SyncTemp)) == 0 && fs::fsync_retrying(fd) != 0) err = errno;
  // The descriptor is closed in every case; close can report a delayed write error, which counts
  // only if nothing failed earlier.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(fs::os_error_text(err));
  }
  return temp;
}

}  // namespace

const FileTexts& feed_texts() {
  static const FileTexts t = with_write_texts(make_feed());
  return t;
}
const FileTexts& inbox_texts() {
  static const FileTexts t = with_write_texts(make_strict("message_inbox.json", "message_inbox", 262'144));
  return t;
}
const FileTexts& notices_texts() {
  static const FileTexts t = with_write_texts(make_strict("model_notices.json", "model_notices", 2'097'152));
  return t;
}

std::expected<std::optional<json::Ordered>, std::string> read_json(const std::filesystem::path& dir,
                                                                  const FileTexts& t) {
  auto path = dir / t.name;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || t.look_failed.empty()) return std::optional<json::Ordered>{};
    return std::unexpected(fill(t.look_failed, fs::os_error_text(errno)));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(t.read_symlink);
  if (S_ISDIR(st.st_mode) && !t.read_directory.empty()) return std::unexpected(t.read_directory);
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > t.cap) return std::unexpected(fill(t.too_large, t.cap));

  // The look above can be raced: the open itself refuses links and never
  // blocks on a FIFO, and only a regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // The path became a link after the lstat; the caller gets the same text as if it had been seen
    // there.
    if (errno == ELOOP) return std::unexpected(t.read_symlink);
    return std::unexpected(fill(t.read_failed, fs::os_error_text(errno)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // These checks concern the file actually opened, which may differ from the one lstat saw.
  if (::fstat(fd, &st) != 0) return std::unexpected(fill(t.read_failed, fs::os_error_text(errno)));
  if (S_ISDIR(st.st_mode)) return std::unexpected(fill(t.read_failed, fs::os_error_text(EISDIR)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fill(t.read_failed, "не обычный файл"));
  if (static_cast<std::uint64_t>(st.st_size) > t.cap) return std::unexpected(fill(t.too_large, t.cap));

  std::string bytes;
  // The extra byte reveals a file that grew after fstat: with a cap of 262144, reading 262145
  // bytes means too large, and exactly 262144 passes.
  bytes.resize(t.cap + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fill(t.read_failed, fs::os_error_text(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > t.cap) return std::unexpected(fill(t.too_large, t.cap));
  bytes.resize(got);

  auto value = json::parse_strict(bytes);
  if (!value) return std::unexpected(malformed(t, value.error()));
  return std::optional<json::Ordered>(std::move(*value));
}

std::string malformed(const FileTexts& t, std::string_view reader_error) { return fill(t.malformed, reader_error); }

std::expected<void, std::string> check_schema(std::uint32_t schema, const FileTexts& t) {
  if (schema != 1) return std::unexpected(fill(t.bad_schema, schema, 1));
  return {};
}

std::expected<void, std::string> write_json(const std::filesystem::path& dir, const FileTexts& t,
                                            const json::Ordered& value) {
  auto target = dir / t.name;
  struct stat st{};
  // A failed lstat is let through: the directory may not exist yet and is created next.
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(t.write_symlink);
    if (S_ISDIR(st.st_mode)) return std::unexpected(t.write_directory);
  }
  if (auto r = create_private_dirs(dir); !r) return std::unexpected(r.error());

  auto written = write_temp(target, json::write_pretty(value));
  if (!written) return std::unexpected(fill(t.temp_failed, written.error()));
  const std::filesystem::path& temp = *written;

  // The hook runs before the look, so a link it places is found. rename would replace such a link
  // without an error, hence this second look; an injected errno is reported as a changed target.
  int err = injected(WriteStep::Recheck);
  if (err != 0 || is_link_or_dir(target)) {
    ::unlink(temp.c_str());
    return std::unexpected(t.target_changed);
  }
  err = injected(WriteStep::Rename);
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(fill(t.rename_failed, fs::os_error_text(err)));
  }
  // The new file is already in place, so the outcome of this flush is not reported.
  fs::flush_directory_of(target);
  return {};
}

void set_write_fault_hook(std::function<int(WriteStep)> hook) {
  std::lock_guard lock(hook_mutex);
  fault_hook = std::move(hook);
}

std::int64_t unix_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

std::int64_t subsecond_nanos() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return 0;
  // 12.5 s after the epoch gives 12500000000 % 1000000000 = 500000000. unix_now reads the clock
  // separately, so a pair of calls can straddle a second: 5 from 5.999 s, then 1000000 from 6.001
  // s.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() % 1'000'000'000;
}

}  // namespace talvane::state_files
