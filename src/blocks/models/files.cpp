/*
 * Streams model files through a 1 MiB buffer to hash or copy them, and holds the path and sidecar
 * rules around them. The copy functions pass open descriptors to copy_open_hashing, which hashes
 * the bytes on their way to the destination, so the digest needs no second read. Failures come
 * back as text, except that an unusable sidecar counts as zero bytes. Adoption hashes the file
 * first and takes the registry lock afterwards.
 */
#include "blocks/models/files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace talvane {
namespace {

// Closes its descriptor on every way out of a scope; -1 means it owns nothing. Setting fd to -1
// hands the descriptor on without closing it.
struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// A signal may interrupt read before any data arrives, which is no failure, so EINTR is retried.
// The count can be shorter than `size`, and 0 means end of file.
ssize_t read_retrying(int fd, char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

// The path must exist, or statvfs fails. With 1000 available blocks of 4096 bytes the result is
// 4096000.
std::expected<std::uint64_t, std::string> free_space_bytes(const Path& path) {
  const std::string& native = path.native();
  if (!text::is_valid_utf8(native)) return std::unexpected("путь не UTF-8");
  struct statvfs st{};
  if (::statvfs(native.c_str(), &st) != 0) return std::unexpected(fmt::format("statvfs не удался для {}", native));
  // Block counts are in units of the fragment size.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// Leaves the digest unfinished, so a caller can feed more data into the same hash. After an error
// `hash` may already contain some chunks and must be discarded.
std::expected<void, std::string> hash_file_into(const Path& path, crypto::Sha256& hash) {
  FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(fs::os_error_text(errno));
  auto buffer = std::make_unique<char[]>(kModelChunkBytes);
  for (;;) {
    ssize_t n = read_retrying(file.fd, buffer.get(), kModelChunkBytes);
    if (n < 0) return std::unexpected(fs::os_error_text(errno));
    if (n == 0) return {};
    hash.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
  }
}

std::expected<std::string, std::string> sha256_file(const Path& path) {
  crypto::Sha256 hash;
  if (auto r = hash_file_into(path, hash); !r) return std::unexpected(r.error());
  return hash.finish_hex();
}

namespace {

// Copies the open `in` into the open `out` (which it closes), hashing.
std::expected<std::string, std::string> copy_open_hashing(int in, int destination, bool flush) {
  FileCloser out{destination};
  auto buffer = std::make_unique<char[]>(kModelChunkBytes);
  crypto::Sha256 hash;
  for (;;) {
    ssize_t n = read_retrying(in, buffer.get(), kModelChunkBytes);
    if (n < 0) return std::unexpected(fs::os_error_text(errno));
    if (n == 0) break;
    std::string_view chunk(buffer.get(), static_cast<std::size_t>(n));
    hash.update(chunk);
    if (!fs::write_all(out.fd, chunk)) return std::unexpected(fs::os_error_text(errno));
  }
  if (flush && fs::fsync_retrying(out.fd) != 0) return std::unexpected(fs::os_error_text(errno));
  // close can report a late write error, so it is called by hand and checked. The guard is
  // disarmed first, or its destructor would close the same number again.
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return std::unexpected(fs::os_error_text(errno));
  return hash.finish_hex();
}

}  // namespace

std::expected<std::string, std::string> copy_file_hashing(const Path& source, const Path& destination, bool flush) {
  // The source is opened first, so a missing source neither creates nor truncates the destination.
  FileCloser in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(fs::os_error_text(errno));
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return std::unexpected(fs::os_error_text(errno));
  return copy_open_hashing(in.fd, out, flush);
}

std::expected<std::string, std::string> copy_into_hashing(const Path& source, int destination, bool flush) {
  // The guard closes the destination if the source cannot be opened; after that, ownership passes
  // to copy_open_hashing.
  FileCloser out{destination};
  FileCloser in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(fs::os_error_text(errno));
  int fd = out.fd;
  out.fd = -1;
  return copy_open_hashing(in.fd, fd, flush);
}

// One leading '+' is dropped because from_chars does not accept it. "+42" gives 42, while "++42",
// "-42" and "12x" give 0, as does 18446744073709551616, one past the 64-bit range.
std::uint64_t parse_part_meta(std::string_view raw) {
  auto digits = text::trim(raw);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.front() == '-' || digits.front() == '+')
    return 0;
  return n;
}

std::uint64_t read_part_meta(const Path& meta_path) {
  auto bytes = fs::read_file(meta_path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return 0;
  return parse_part_meta(*bytes);
}

// Works on the path text alone and does not check that the result exists. "/opt/app/bin/tool"
// gives "/opt/app/Resources/models"; "/tool" gives none because its directory is the root, and
// "bin/tool" gives none because nothing is left above "bin".
std::optional<Path> bundle_models_dir_for(const Path& executable) {
  Path dir = executable.parent_path();
  if (dir.empty() || dir == executable.root_path()) return std::nullopt;
  Path contents = dir.parent_path();
  if (contents.empty() || contents == dir) return std::nullopt;
  return contents / "Resources" / "models";
}

std::optional<Path> bundle_models_dir() {
  std::error_code ec;
  Path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return bundle_models_dir_for(exe);
}

std::expected<Path, std::string> tombstone_path(const Path& directory, const std::string& file_name,
                                                std::uint64_t pid, std::uint64_t start) {
  for (std::uint64_t n = start;; ++n) {
    Path candidate = directory / fmt::format("{}.tv-tombstone-{}-{}", file_name, pid, n);
    struct stat st{};
    // lstat makes a dangling symlink count as a taken name. Only ENOENT proves a name free; any
    // other error ends the search, since counting on could repeat it for ever.
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    if (errno == ENOENT) return candidate;
    return std::unexpected(
        fmt::format("не удалось проверить путь tombstone {}: {}", candidate.string(), fs::os_error_text(errno)));
  }
}

std::expected<std::optional<ModelEntry>, std::string> adopt_previous_file(const Path& data_dir,
                                                                          const std::string& file_name,
                                                                          const std::string& trusted_sha256,
                                                                          std::uint64_t trusted_size) {
  Path path = models_dir(data_dir) / file_name;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("{} недоступен: {}", path.string(), fs::os_error_text(errno)));
  auto size = static_cast<std::uint64_t>(st.st_size);
  // Comparing sizes costs one stat, so a wrong file is usually refused before gigabytes are read
  // for the digest.
  if (size != trusted_size)
    return std::unexpected(fmt::format("размер {} не совпал с доверенным {} — файл НЕ принят", size, trusted_size));
  auto digest = sha256_file(path);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != text::to_lower(trusted_sha256)) return std::unexpected("sha256 не совпал с доверенным — файл НЕ принят");

  // Held from load to save, so that another holder of this lock cannot change the manifest in
  // between and have its change overwritten. The slow hashing is already done by now.
  std::lock_guard guard(registry_lock());
  Manifest m = load_manifest(data_dir);
  std::optional<ModelEntry> added;
  bool present = std::any_of(m.models.begin(), m.models.end(),
                             [](const ModelEntry& e) { return e.id == kShippedModelId && e.version == 1; });
  if (!present) {
    added = ModelEntry{kShippedModelId, 1, file_name, *digest, trusted_size, utc_timestamp(), "adopted"};
    m.models.push_back(*added);
    logf("models", "принят прежний файл «{}» v{} ({}) — удаление не выполнялось", kShippedModelId, 1, file_name);
  }
  if (auto r = save_manifest(data_dir, m); !r) return std::unexpected(r.error());
  return added;
}

}  // namespace talvane
