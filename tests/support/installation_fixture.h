// Installed trees for the updater's tests: a prefix shared with other
// programs (the ~/.local layout) holding the application's own directory
// lib/talvane, and byte-for-byte pictures of trees to compare.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/update_install.h"
#include "support/tar_fixture.h"
#include "support/temp_home.h"

namespace talvane::testing {

// Every entry below `root` (`skip` and what is below it left out): its kind
// and content (files, with their mode) or target (links).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root,
                                                   const std::filesystem::path& skip = {}) {
  namespace stdfs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    std::string rel = it->path().lexically_relative(root).string();
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    if (it->is_symlink()) out[rel] = "link:" + stdfs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = "file " + std::to_string(st.st_mode & 07777) + ":" + read_text(it->path());
  }
  return out;
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A prefix as the install rules leave it beside other programs' files:
//   bin/talvane -> ../lib/talvane/bin/talvane, bin/other-tool,
//   lib/python3/site.py, share/keyrings/login.keyring,
//   lib/talvane/{.talvane-installation, bin/talvane, share/notes.txt}.
struct SharedPrefix {
  explicit SharedPrefix(const std::filesystem::path& root, const std::string& program = "old program")
      : prefix(root), installation(root / "lib/talvane") {
    write_text(installation / updater::kInstallationMarker, "");
    write_text(installation / updater::kExecutable, program);
    ::chmod((installation / updater::kExecutable).c_str(), 0755);
    write_text(installation / "share/notes.txt", "old notes");
    write_text(prefix / "bin/other-tool", "#!/bin/sh\necho other\n");
    write_text(prefix / "lib/python3/site.py", "# another program's\n");
    write_text(prefix / "share/keyrings/login.keyring", "secret keyring");
    std::filesystem::create_symlink("../lib/talvane/bin/talvane", prefix / "bin/talvane");
  }
  // Everything of the prefix but the application's own directory.
  std::map<std::string, std::string> others() const { return snapshot(prefix, installation); }

  std::filesystem::path prefix;
  std::filesystem::path installation;
};

// A release archive of the application's own directory.
inline std::vector<TarMember> release_members(const std::string& program) {
  return {{TarMember::Directory, "./", "", "", 0755},
          {TarMember::File, "./.talvane-installation", ""},
          {TarMember::Directory, "./bin", "", "", 0755},
          {TarMember::File, "./bin/talvane", program, "", 04755},
          {TarMember::Symlink, "./bin/talvane-link", "", "talvane"}};
}

}  // namespace talvane::testing
