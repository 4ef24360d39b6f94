#include "platform/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvane::fs {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

InputError failure(InputFault fault, int err) { return InputError{fault, err, false, 0, 0}; }

InputError too_large(std::uint64_t size, std::size_t cap) { return InputError{InputFault::TooLarge, 0, false, size, cap}; }

// Opens a regular file no larger than `cap`; its size as fstat sees it.
std::expected<std::uint64_t, InputError> open_regular(const std::filesystem::path& path, std::size_t cap, int& fd) {
  fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure(InputFault::Open, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(failure(InputFault::Read, errno));
  if (!S_ISREG(st.st_mode)) {
    InputError e = failure(InputFault::NotRegular, 0);
    e.directory = S_ISDIR(st.st_mode);
    return std::unexpected(e);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > cap) return std::unexpected(too_large(size, cap));
  return size;
}

// Fills `room` bytes at `into` from `fd`, fewer at the end of the file.
std::expected<std::size_t, InputError> read_up_to(int fd, char* into, std::size_t room) {
  std::size_t got = 0;
  while (got < room) {
    ssize_t n = ::read(fd, into + got, room - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure(InputFault::Read, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The length to report for a file that turned out longer than the cap
// while it was read: what fstat says now, at least what was read.
std::uint64_t grown_size(int fd, std::uint64_t read) {
  struct stat st{};
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > read) return static_cast<std::uint64_t>(st.st_size);
  return read;
}

}  // namespace

std::string describe(const InputError& error, std::string (*os_text)(int)) {
  switch (error.fault) {
    case InputFault::Open:
    case InputFault::Read:
      return os_text(error.err);
    case InputFault::NotRegular:
      return error.directory ? os_text(EISDIR) : "не обычный файл (FIFO, устройство или сокет)";
    case InputFault::TooLarge:
      return std::to_string(error.size) + " байт — больше предела " + std::to_string(error.cap) + " байт";
  }
  return {};
}

WipedBytes::WipedBytes(std::size_t room) : bytes_(new char[room > 0 ? room : 1]()), room_(room) {}

WipedBytes::~WipedBytes() {
  if (bytes_) ::explicit_bzero(bytes_.get(), room_);
}

std::expected<std::string, InputError> read_input(const std::filesystem::path& path, std::size_t cap) {
  int raw = -1;
  auto size = open_regular(path, cap, raw);
  Descriptor fd(raw);
  if (!size) return std::unexpected(size.error());
  // Room for the size fstat gave and one byte more, so that a file that
  // has grown shows at once; files that report no size grow the room.
  std::string bytes(static_cast<std::size_t>(*size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    auto n = read_up_to(fd.get(), bytes.data() + got, bytes.size() - got);
    if (!n) return std::unexpected(n.error());
    got += *n;
    if (got < bytes.size() || bytes.size() > cap) break;
    bytes.resize(std::min(cap + 1, bytes.size() * 2 + 4096));
  }
  if (got > cap) return std::unexpected(too_large(grown_size(fd.get(), got), cap));
  bytes.resize(got);
  return bytes;
}

std::expected<WipedBytes, InputError> read_secret_input(const std::filesystem::path& path, std::size_t cap) {
  int raw = -1;
  auto size = open_regular(path, cap, raw);
  Descriptor fd(raw);
  if (!size) return std::unexpected(size.error());
  WipedBytes bytes(cap + 1);
  auto n = read_up_to(fd.get(), bytes.data(), bytes.room());
  if (!n) return std::unexpected(n.error());
  if (*n > cap) return std::unexpected(too_large(grown_size(fd.get(), *n), cap));
  bytes.set_size(*n);
  return bytes;
}

}  // namespace talvane::fs
