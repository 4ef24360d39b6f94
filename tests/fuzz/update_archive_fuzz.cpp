// The update archive's member checks. An input that starts like gzip is
// read as a tar.gz (the member listing, then the checks); any other input
// is a member list, one member a line: a kind letter (f file, d directory,
// l symbolic link, h hard link, o other), a blank, the path, and for links
// a blank and the target. A list the checks accept never names an absolute
// path or a ".." part, and nothing in it lies below a symbolic link or a
// hard link to one.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/update_archive.h"

using namespace talvane;
using namespace talvane::updater;

namespace {

std::vector<Member> member_list(std::string_view text) {
  std::vector<Member> members;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.size() < 2) continue;
    Member m;
    switch (line[0]) {
      case 'f': m.kind = MemberKind::File; break;
      case 'd': m.kind = MemberKind::Directory; break;
      case 'l': m.kind = MemberKind::Symlink; break;
      case 'h': m.kind = MemberKind::Hardlink; break;
      default: m.kind = MemberKind::Other; break;
    }
    auto rest = line.substr(2);
    auto blank = rest.find(' ');
    m.path = std::string(rest.substr(0, blank));
    if (blank != std::string_view::npos) m.link_target = std::string(rest.substr(blank + 1));
    members.push_back(std::move(m));
  }
  return members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::as_text(data, size);
  std::vector<Member> members;
  if (bytes.starts_with("\x1f\x8b")) {
    auto listed = list_members(bytes);
    if (!listed) return 0;
    members = std::move(*listed);
  } else {
    members = member_list(bytes);
  }
  if (!check_members(members)) return 0;
  // Links on disk after unpacking: the symbolic links and the hard links to
  // them. No accepted member lies below one.
  auto key = [](std::string_view path) {
    std::string out;
    auto parts = member_components(path);
    for (const auto& part : *parts) out += "/" + part;
    return out;
  };
  std::set<std::string> links;
  for (const auto& member : members) {
    if (member.kind == MemberKind::Symlink) links.insert(key(member.path));
    if (member.kind == MemberKind::Hardlink && links.contains(key(member.link_target))) links.insert(key(member.path));
  }
  for (const auto& member : members) {
    std::string path = key(member.path);
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      fuzz::require(!links.contains(path.substr(0, slash)));
  }
  for (const auto& member : members) {
    fuzz::require(member_components(member.path).has_value());
    fuzz::require(member.kind != MemberKind::Other);
    if (member.kind == MemberKind::Symlink) fuzz::require(!member.link_target.starts_with('/'));
    if (member.kind == MemberKind::Hardlink) fuzz::require(member_components(member.link_target).has_value());
  }
  return 0;
}
