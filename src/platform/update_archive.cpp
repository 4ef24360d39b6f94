/*
 * Checks an update held in memory as a tar.gz and unpacks it into a directory. unpack makes a list
 * of the members, checks that list as a whole, and only then reads the same bytes again to write
 * them, so an archive that breaks a rule is refused before anything reaches the disk. The writing
 * pass relies on the checks already made and compares each path with the list to stay in step with
 * it. It runs in a thread with its own working directory, because the members are written under
 * relative names. Failures come back as text in std::expected.
 */
#include "platform/update_archive.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/fs.h"

namespace talvane::updater {
namespace {

// Readers and writers are the same libarchive type but need different free functions, hence two
// deleters. They also cover every early return.
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;

// Whether the bytes are one whole gzip stream (zeros may pad it): the tar reader takes a stream
// cut short at a member boundary for the archive's end.
bool whole_gzip_stream(std::string_view bytes) {
  // Zeroed fields make zlib use its default allocator.
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so the checksum and
  // length in the trailer are verified too.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  // The cast would cut off sizes above 32 bits; open_reader refuses those before calling this.
  z.avail_in = static_cast<uInt>(bytes.size());
  unsigned char scratch[65536];
  std::uint64_t produced = 0;
  int status = Z_OK;
  // Stops once the output passes the limit by more than 1 MiB, the extra room being there because
  // this counts the tar stream with its headers and padding. The status is then still Z_OK and the
  // archive is refused.
  while (status == Z_OK && produced <= kMaxUnpackedBytes + (1u << 20)) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    // The output is thrown away, as only the status matters. Input that ends early never gets to
    // Z_STREAM_END, and a second gzip stream after the first is not zeros, so both are refused.
    status = inflate(&z, Z_NO_FLUSH);
    produced += sizeof scratch - z.avail_out;
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // Block padding after the stream is zeros.
  bool whole = status == Z_STREAM_END &&
               std::all_of(z.next_in, z.next_in + z.avail_in, [](Bytef b) { return b == 0; });
  inflateEnd(&z);
  return whole;
}

// The reader works on the bytes in place and does not copy them, so they must outlive it. Only the
// gzip filter and the tar format are switched on, so libarchive accepts nothing else.
std::expected<Reader, std::string> open_reader(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX || !whole_gzip_stream(bytes))
    return std::unexpected(std::string("the update archive is not a whole tar.gz"));
  Reader reader(archive_read_new());
  if (!reader) return std::unexpected(std::string("the update archive cannot be read: out of memory"));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(fmt::format("the update archive is not a tar.gz: {}", archive_error_string(reader.get())));
  return reader;
}

// libarchive may have no text for an error, and the null pointer must not reach the formatter as a
// string.
std::string reader_error(archive* a) {
  const char* text = archive_error_string(a);
  return fmt::format("the update archive is damaged: {}", text ? text : "read error");
}

// The parts between slashes, empty and "." parts included.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Joins the first count parts, which must not be more than there are. A count of 0 gives an empty
// string.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// Whether any proper prefix of `parts` is a link of the archive.
bool behind_link(const std::vector<std::string>& parts, const std::set<std::string>& links) {
  for (std::size_t n = 1; n < parts.size(); ++n)
    if (links.contains(joined(parts, n))) return true;
  return false;
}

// Resolves a symbolic link's target against the link's own directory,
// without leaving the tree and without passing through another link.
std::expected<void, std::string> check_symlink(const std::string& path, const std::string& target,
                                               const std::vector<std::string>& where,
                                               const std::set<std::string>& links) {
  if (target.empty() || target.front() == '/')
    return std::unexpected(fmt::format("the update archive holds a link pointing outside: {} -> {}", path, target));
  // Drops the link's own name, so where must not be empty; check_members has refused links in
  // place of the root by then. A link "lib/a" to "../bin/x" starts from "lib" and ends at "bin/x",
  // while "../../x" finds nothing left to pop and is refused.
  std::vector<std::string> resolved(where.begin(), where.end() - 1);
  auto parts = split_path(target);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (resolved.empty())
        return std::unexpected(fmt::format("the update archive holds a link pointing outside: {} -> {}", path, target));
      resolved.pop_back();
      continue;
    }
    resolved.emplace_back(part);
    // The last part may itself be a link, so chains of links are allowed. A link earlier in the
    // target is not, because a ".." after it would go up from wherever that link leads, and this
    // reckoning by names would no longer hold. A trailing slash also makes the part before it
    // count as passed through.
    if (i + 1 < parts.size() && links.contains(joined(resolved, resolved.size())))
      return std::unexpected(fmt::format("the update archive holds a link that passes through another link: {}", path));
  }
  return {};
}

}  // namespace

// Brings a path to one form, so that "./bin//x" and "bin/x" compare equal. An empty list means the
// root of the tree, as for "./". A ".." is refused even where it would stay inside, as in
// "a/../b".
std::expected<std::vector<std::string>, std::string> member_components(std::string_view path) {
  if (path.empty()) return std::unexpected(std::string("the update archive holds a member without a name"));
  if (path.front() == '/')
    return std::unexpected(fmt::format("the update archive holds a member with an absolute path: {}", path));
  std::vector<std::string> parts;
  for (std::string_view part : split_path(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(fmt::format("the update archive holds a member with \"..\": {}", path));
    parts.emplace_back(part);
  }
  return parts;
}

// Works in two passes, because a link may stand in the archive after the members whose paths lead
// through it. The first collects all links and sizes, the second checks every path against the
// full set.
std::expected<void, std::string> check_members(const std::vector<Member>& members) {
  if (members.size() > kMaxMembers) return std::unexpected(std::string("the update archive has too many members"));
  // A hard link to a symbolic link is that link again, at its own place:
  // `symlink_target` maps every such path to the target it resolves.
  std::set<std::string> links;
  std::map<std::string, std::string> symlink_target;
  // Entry i holds the components of members[i]; the second pass indexes both together.
  std::vector<std::vector<std::string>> paths;
  std::uint64_t total = 0;
  for (const auto& member : members) {
    auto parts = member_components(member.path);
    if (!parts) return std::unexpected(parts.error());
    if (member.kind == MemberKind::Other)
      return std::unexpected(fmt::format("the update archive holds a special file: {}", member.path));
    if (member.kind == MemberKind::Symlink || member.kind == MemberKind::Hardlink) {
      if (parts->empty())
        return std::unexpected(fmt::format("the update archive holds a link in place of its root: {}", member.path));
      std::string key = joined(*parts, parts->size());
      if (member.kind == MemberKind::Symlink) {
        links.insert(key);
        symlink_target[key] = member.link_target;
      } else if (auto target = member_components(member.link_target); target) {
        // With "a/s" a symbolic link to "../x", a hard link "s2" to "a/s" also gets the target
        // "../x". That is fine from "a" but leaves the tree from the root, so the second pass
        // refuses "s2". Recording the new key lets a hard link to "s2" inherit the target in turn.
        if (auto it = symlink_target.find(joined(*target, target->size())); it != symlink_target.end()) {
          links.insert(key);
          symlink_target[key] = it->second;
        }
      }
    }
    // Adds up the sizes the headers declare and stops at the first member that passes the limit.
    total += member.size;
    if (total > kMaxUnpackedBytes) return std::unexpected(std::string("the update archive unpacks to too many bytes"));
    paths.push_back(std::move(*parts));
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& member = members[i];
    if (!paths[i].empty() && behind_link(paths[i], links))
      return std::unexpected(fmt::format("the update archive holds a member behind a link: {}", member.path));
    if (member.kind == MemberKind::Symlink) {
      if (auto ok = check_symlink(member.path, member.link_target, paths[i], links); !ok) return ok;
    } else if (member.kind == MemberKind::Hardlink) {
      // The first pass let a malformed hard link target through without an error; it is reported
      // here. An empty list would be a hard link to the root and is refused as well.
      auto target = member_components(member.link_target);
      if (!target || target->empty())
        return std::unexpected(
            fmt::format("the update archive holds a link pointing outside: {} -> {}", member.path, member.link_target));
      if (behind_link(*target, links))
        return std::unexpected(fmt::format("the update archive holds a member behind a link: {}", member.path));
      if (auto it = symlink_target.find(joined(paths[i], paths[i].size())); it != symlink_target.end())
        if (auto ok = check_symlink(member.path, it->second, paths[i], links); !ok) return ok;
    }
  }
  return {};
}

// Reads the headers in archive order and skips the data. unpack_here relies on that order when it
// compares its second reading with this list.
std::expected<std::vector<Member>, std::string> list_members(std::string_view bytes) {
  auto reader = open_reader(bytes);
  if (!reader) return std::unexpected(reader.error());
  std::vector<Member> members;
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Warnings count as failures too, since anything but ARCHIVE_OK ends the reading.
    if (status != ARCHIVE_OK) return std::unexpected(reader_error(reader->get()));
    // Tested while reading, so that the list cannot grow past the limit before check_members sees
    // it.
    if (members.size() >= kMaxMembers) return std::unexpected(std::string("the update archive has too many members"));
    Member member;
    const char* path = archive_entry_pathname(entry);
    member.path = path ? path : "";
    // A negative size becomes 0, as the cast would otherwise turn it into a huge number.
    member.size = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
    // Asked before the file type, which does not tell a hard link from an ordinary file.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      member.kind = MemberKind::Hardlink;
      member.link_target = hardlink;
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG: member.kind = MemberKind::File; break;
        case AE_IFDIR: member.kind = MemberKind::Directory; break;
        case AE_IFLNK:
          member.kind = MemberKind::Symlink;
          if (const char* target = archive_entry_symlink(entry)) member.link_target = target;
          break;
        // Devices, pipes and the like are only marked here; check_members refuses them.
        default: member.kind = MemberKind::Other; break;
      }
    }
    members.push_back(std::move(member));
    // Reading through the data checks the compressed stream to its end.
    if (archive_read_data_skip(reader->get()) != ARCHIVE_OK) return std::unexpected(reader_error(reader->get()));
  }
  return members;
}

namespace {

// Writes the checked members below the working directory, with relative
// names: libarchive's own guards then refuse absolute names, ".." and
// writing through a link on disk as a second line behind the checks.
std::expected<void, std::string> unpack_here(std::string_view bytes, const std::vector<Member>& members) {
  // Opens a new reader because the one in list_members has already run to the end of the stream.
  auto reader = open_reader(bytes);
  if (!reader) return std::unexpected(reader.error());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  if (!writer) return std::unexpected(std::string("the update cannot be unpacked: out of memory"));
  // Owner and permission restoring are not asked for, so files belong to the running user and the
  // umask applies to their modes.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  archive_entry* entry = nullptr;
  std::size_t index = 0;
  for (;;) {
    int status = archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return std::unexpected(reader_error(reader->get()));
    // The same archive read twice: the second pass must see the members the
    // first one checked.
    if (index >= members.size() || members[index].path != archive_entry_pathname(entry))
      return std::unexpected(std::string("the update archive changed while it was read"));
    // The index moves only after the paths were found equal, so member is the checked description
    // of this very entry.
    const Member& member = members[index++];
    // Used without a test for an error, because check_members has already accepted this path. The
    // same holds for the hard link target below.
    auto parts = member_components(member.path);
    // The root member has no components and stands for the working directory itself.
    std::string relative = parts->empty() ? std::string(".") : joined(*parts, parts->size());
    archive_entry_set_pathname(entry, relative.c_str());
    // The target gets the same form as the names written, since it has to name a file already
    // unpacked below the working directory.
    if (member.kind == MemberKind::Hardlink) {
      auto link_parts = member_components(member.link_target);
      archive_entry_set_hardlink(entry, joined(*link_parts, link_parts->size()).c_str());
    }
    // Drops the setuid, setgid and sticky bits: 04755 becomes 0755.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return std::unexpected(fmt::format("the update cannot be unpacked ({}): {}", member.path,
                                         archive_error_string(writer.get())));
    if (member.kind == MemberKind::File && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        // Each block comes with its offset in the file, so holes in a sparse file are skipped and
        // not filled by hand. The block belongs to the reader and is written before the next read
        // replaces it.
        int r = archive_read_data_block(reader->get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return std::unexpected(reader_error(reader->get()));
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
          return std::unexpected(fmt::format("the update cannot be unpacked ({}): {}", member.path,
                                             archive_error_string(writer.get())));
      }
    }
    // Finishing the entry can still report a failed write or timestamp, so its result counts like
    // the others.
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return std::unexpected(fmt::format("the update cannot be unpacked ({}): {}", member.path,
                                         archive_error_string(writer.get())));
  }
  // libarchive puts off some work on directories, such as their times, until the close, because
  // writing files into them would change it again. Errors from that work appear only here.
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return std::unexpected(fmt::format("the update cannot be unpacked: {}", archive_error_string(writer.get())));
  return {};
}

}  // namespace

// The directory must already exist. When writing fails partway, the files unpacked so far stay in
// it, as nothing here removes them.
std::expected<void, std::string> unpack(std::string_view bytes, const std::filesystem::path& dir) {
  auto members = list_members(bytes);
  if (!members) return std::unexpected(members.error());
  if (auto ok = check_members(*members); !ok) return ok;
  // The working directory belongs to the whole process; a thread of our own
  // gets one of its own (unshare) and works in `dir`.
  std::expected<void, std::string> result;
  // The lambda takes everything by reference, which holds because join comes before the function
  // returns. join also makes result readable here without a lock.
  std::thread worker([&] {
    int fd = -1;
    // The order matters: unshare comes first, and if it fails the short circuit keeps fchdir from
    // moving the whole process. O_DIRECTORY makes the open fail when dir is something else than a
    // directory.
    if (::unshare(CLONE_FS) != 0 || (fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 ||
        ::fchdir(fd) != 0) {
      result = std::unexpected(fmt::format("the update cannot be unpacked into {}: {}", dir.string(),
                                           fs::os_error_text(errno)));
    } else {
      result = unpack_here(bytes, *members);
    }
    // The descriptor was needed only for fchdir; it is still -1 when unshare or open failed.
    if (fd >= 0) ::close(fd);
  });
  worker.join();
  return result;
}

}  // namespace talvane::updater
