// Test fixtures: a temporary HOME, and a capture of the log lines written
// to standard error.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs.h"

namespace talvane::testing {

// A fresh directory /tmp/talvane-<kind>-XXXXXX, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& kind = "media") {
    std::string tmpl = "/tmp/talvane-" + kind + "-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

// Points HOME at a fresh temporary directory for the fixture's lifetime.
class TempHome {
 public:
  TempHome() {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  ~TempHome() {
    if (old_) ::setenv("HOME", old_->c_str(), 1); else ::unsetenv("HOME");
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_ / "Library/Application Support/Talvane"; }

 private:
  TempDir dir_{"home"};
  std::optional<std::string> old_;
};

// Sends standard error to a temporary file while alive; text() reads it.
class LogCapture {
 public:
  LogCapture() {
    char tmpl[] = "/tmp/talvane-log-XXXXXX";
    int fd = ::mkstemp(tmpl);
    path_ = tmpl;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~LogCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::unlink(path_.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return fs::read_file(path_).value_or(""); }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

// Creates a folder below `base` whose path is exactly `length` bytes long,
// nested so that no name in it is longer than 200 bytes, and returns it.
inline std::filesystem::path deep_folder(const std::filesystem::path& base, std::size_t length) {
  std::string path = base.string();
  std::size_t level = 0;
  while (path.size() < length) {
    std::size_t name = std::min<std::size_t>(length - path.size() - 1, 200);
    if (length - path.size() - 1 - name == 1) --name;  // no room left for "/x"
    path += '/';
    path += std::string(name, static_cast<char>('a' + level++ % 26));
  }
  std::filesystem::create_directories(path);
  return path;
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

inline std::string read_text(const std::filesystem::path& p) { return fs::read_file(p).value_or("<missing>"); }

}  // namespace talvane::testing
