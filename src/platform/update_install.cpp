/*
 * Replaces an installation directory with the contents of an archive so that a kill at any step
 * leaves a state recover_installation can repair. install_archive checks the members, unpacks into
 * a staging directory beside the installation, flushes that tree and swaps the two names. If the
 * atomic exchange is not supported, swap_in_two_steps does it with two renames and a journal.
 * Failures clean up after themselves where the installation still stands, whereas a step refused
 * by the `reached` hook returns at once and leaves the disk untouched.
 */
#include "platform/update_install.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/update_archive.h"

namespace talvane::updater {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kStoppedText = "the install was stopped";

// Errors are dropped because callers are either already reporting a more important one or have
// finished the install; leftovers carry names that recover_installation recognises.
void remove_quietly(const stdfs::path& path) {
  std::error_code ignored;
  stdfs::remove_all(path, ignored);
}

// lstat judges the entry itself, so a symbolic link in this place does not count as the file. For
// `executable`, the owner's execute bit is what matters.
bool holds_file(const stdfs::path& dir, const char* relative, bool executable) {
  struct stat st{};
  if (::lstat((dir / relative).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !executable || (st.st_mode & S_IXUSR);
}

std::expected<void, std::string> flush_entry(const stdfs::path& path, bool directory) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0 || fs::fsync_retrying(fd) != 0) {
    // errno is saved first, since close may overwrite it.
    int err = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(fmt::format("cannot flush {} to disk: {}", path.string(), fs::os_error_text(err)));
  }
  ::close(fd);
  return {};
}

// Every file and directory of the tree on disk (links are part of their
// directory).
std::expected<void, std::string> flush_tree(const stdfs::path& root) {
  std::error_code ec;
  // An error from opening or advancing the iterator ends the loop and is reported below it. Links
  // to directories are not entered, so the walk stays inside the tree.
  for (stdfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    auto status = it->symlink_status(ec);
    if (ec) break;
    if (stdfs::is_regular_file(status) || stdfs::is_directory(status))
      if (auto ok = flush_entry(it->path(), stdfs::is_directory(status)); !ok) return ok;
  }
  if (ec) return std::unexpected(fmt::format("cannot flush {} to disk: {}", root.string(), ec.message()));
  // The iterator does not yield the root itself, so its own entries are flushed here, after
  // everything below it.
  return flush_entry(root, true);
}

// Routes each call to the caller's hook if one is set, else to the system. A replacement must set
// errno on failure, as callers read it. The hooks are held by reference, so the InstallSteps must
// outlive this object.
struct Steps {
  explicit Steps(const InstallSteps& given) : given_(given) {}
  int rename(const stdfs::path& from, const stdfs::path& to) const {
    return given_.rename ? given_.rename(from.c_str(), to.c_str()) : std::rename(from.c_str(), to.c_str());
  }
  int exchange(const stdfs::path& a, const stdfs::path& b) const {
    if (given_.exchange) return given_.exchange(a.c_str(), b.c_str());
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  bool reached(InstallStep step) const { return !given_.reached || given_.reached(step); }

 private:
  const InstallSteps& given_;
};

std::unexpected<std::string> stopped() { return std::unexpected(std::string(kStoppedText)); }

// The exchange as two renames, for file systems without RENAME_EXCHANGE:
// the journal written first lets the next start finish the second rename
// when a kill falls between them.
std::expected<void, std::string> swap_in_two_steps(const stdfs::path& staging, const stdfs::path& installation,
                                                   const Steps& steps) {
  const stdfs::path old = fresh_path_beside(installation, "old");
  const stdfs::path journal = journal_of(installation);
  if (!steps.reached(InstallStep::Journal)) return stopped();
  // Two lines, the staging name and then the old name, without directories: recover_installation
  // reads them in this order and joins them to the installation's parent.
  std::string text = staging.filename().string() + "\n" + old.filename().string() + "\n";
  if (auto written = fs::replace_file(journal, text, {.mode = 0644}); !written) {
    // Nothing has been moved yet, so deleting the staging tree is the whole undo.
    remove_quietly(staging);
    return std::unexpected(fmt::format("cannot write {}: {}", journal.string(), written.error().os_message));
  }
  auto drop_journal = [&] {
    std::error_code ignored;
    stdfs::remove(journal, ignored);
    fs::flush_directory_of(journal);
  };
  if (!steps.reached(InstallStep::MoveAside)) return stopped();
  if (steps.rename(installation, old) != 0) {
    int err = errno;
    drop_journal();
    remove_quietly(staging);
    return std::unexpected(fmt::format("cannot move {} aside: {}", installation.string(), fs::os_error_text(err)));
  }
  if (!steps.reached(InstallStep::MoveIn)) return stopped();
  if (steps.rename(staging, installation) != 0) {
    int err = errno;
    // Puts the old tree back through std::rename directly, not through the hook. If that fails
    // too, the journal and both trees stay, so that the next start can still bring one of them
    // into place.
    if (std::rename(old.c_str(), installation.c_str()) != 0)
      return std::unexpected(fmt::format("cannot put the update in place ({}), and the old installation stays at {}",
                                         fs::os_error_text(err), old.string()));
    drop_journal();
    remove_quietly(staging);
    return std::unexpected(fmt::format("cannot put the update in place: {}", fs::os_error_text(err)));
  }
  // The renames are flushed before the journal goes; otherwise a crash could lose them while the
  // journal that explains them is already gone.
  fs::flush_directory_of(installation);
  if (!steps.reached(InstallStep::Journaled)) return stopped();
  drop_journal();
  if (!steps.reached(InstallStep::RemoveOld)) return stopped();
  remove_quietly(old);
  return {};
}

}  // namespace

std::expected<void, std::string> install_archive(std::string_view archive, const stdfs::path& installation,
                                                 const InstallSteps& given) {
  const Steps steps(given);
  // Listing and checking come before the first write, so a refused archive leaves no trace on
  // disk.
  auto members = list_members(archive);
  if (!members) return std::unexpected(members.error());
  if (auto ok = check_members(*members); !ok) return ok;

  if (!steps.reached(InstallStep::Stage)) return stopped();
  const stdfs::path staging = fresh_path_beside(installation, "staging");
  // mkdir fails on an existing name, so unpack gets a new, empty directory.
  if (::mkdir(staging.c_str(), 0755) != 0)
    return std::unexpected(fmt::format("cannot create {}: {}", staging.string(), fs::os_error_text(errno)));
  if (auto ok = unpack(archive, staging); !ok) {
    remove_quietly(staging);
    return ok;
  }
  // Without the marker the new tree would not be recognised as an installation at the next update.
  if (!holds_file(staging, kExecutable, true) || !holds_file(staging, kInstallationMarker, false)) {
    remove_quietly(staging);
    return std::unexpected(fmt::format("the update archive does not hold {} and {}", kExecutable, kInstallationMarker));
  }

  // The new tree is on disk before it takes the installation's name.
  if (!steps.reached(InstallStep::Flush)) return stopped();
  if (auto flushed = flush_tree(staging); !flushed) {
    remove_quietly(staging);
    return flushed;
  }
  fs::flush_directory_of(staging);

  if (!steps.reached(InstallStep::Exchange)) return stopped();
  if (steps.exchange(staging, installation) != 0) {
    int err = errno;
    // These codes mean that the kernel or file system lacks the exchange, and both trees are still
    // in place for the two-step way. Other codes end the install.
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) return swap_in_two_steps(staging, installation, steps);
    remove_quietly(staging);
    return std::unexpected(fmt::format("cannot put the update in place: {}", fs::os_error_text(err)));
  }
  // The staging name now holds the old tree; it goes once the exchange is
  // on disk.
  if (!steps.reached(InstallStep::Exchanged)) return stopped();
  // Flushing comes before deletion: otherwise a crash could bring back the old names, with the
  // installation pointing at a half-deleted tree.
  fs::flush_directory_of(installation);
  if (!steps.reached(InstallStep::RemoveOld)) return stopped();
  remove_quietly(staging);
  return {};
}

}  // namespace talvane::updater
