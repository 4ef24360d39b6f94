// The update archive: a tar.gz of the installed application directory,
// read with libarchive. Every member is checked before a single byte is
// written: no absolute paths, no "..", only files, directories and links,
// links that stay inside the tree, and nothing written through a link (a
// hard link to a symbolic link counts as that link, at its own place).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::updater {

enum class MemberKind { File, Directory, Symlink, Hardlink, Other };

struct Member {
  std::string path;  // as stored, e.g. "./bin/talvane"
  MemberKind kind = MemberKind::File;
  std::string link_target;  // symlinks and hard links
  std::uint64_t size = 0;
};

// Limits of one archive.
inline constexpr std::size_t kMaxMembers = 100000;
inline constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;

// The path's components without "." parts; none when it is empty,
// absolute or has a ".." part.
std::expected<std::vector<std::string>, std::string> member_components(std::string_view path);

// All members together (links are judged against the whole list).
std::expected<void, std::string> check_members(const std::vector<Member>& members);

// The member list of a tar.gz held in memory.
std::expected<std::vector<Member>, std::string> list_members(std::string_view archive);

// Checks the members, then unpacks them below `dir` (an existing, empty
// directory), on a thread with `dir` as its own working directory so that
// libarchive's guards against absolute names, ".." and links on disk apply
// as well. Permission bits are kept without set-id bits.
std::expected<void, std::string> unpack(std::string_view archive, const std::filesystem::path& dir);

}  // namespace talvane::updater
