// The command-line programs' one reader of the files named on their command
// lines (keys, documents, signatures, containers, design files): a regular
// file only, never more than a cap fitting that input.
//
// The file is opened with O_NONBLOCK, so a FIFO without a writer or a
// device never holds up the open, and is checked with fstat before a byte
// is read: FIFOs, devices, sockets and directories are refused at once, a
// regular file above the cap is refused with its real length. A file that
// grows while it is read is still never read past cap + 1 bytes.
//
// Standard library and POSIX only: notary, which links nothing else of the
// application, compiles this file on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace talvane::fs {

enum class InputFault {
  Open,        // open(2) failed: `err`
  NotRegular,  // a FIFO, device, socket or directory
  TooLarge,    // above the cap: `size` is the file's length
  Read,        // read(2) or fstat(2) failed: `err`
};

struct InputError {
  InputFault fault = InputFault::Open;
  int err = 0;
  bool directory = false;
  std::uint64_t size = 0;
  std::uint64_t cap = 0;
};

// The reason in words, for the "не читаю …: {}" lines; `os_text` words an
// errno value in the program's own style. A directory reads as EISDIR.
std::string describe(const InputError& error, std::string (*os_text)(int));

// Bytes that are overwritten with zeros when released. Room is fixed when
// it is made, so the bytes are never moved to a copy left behind.
class WipedBytes {
 public:
  explicit WipedBytes(std::size_t room);
  WipedBytes(WipedBytes&&) noexcept = default;
  WipedBytes& operator=(WipedBytes&&) = delete;
  ~WipedBytes();

  char* data() { return bytes_.get(); }
  std::size_t room() const { return room_; }
  std::size_t size() const { return size_; }
  void set_size(std::size_t size) { size_ = size < room_ ? size : room_; }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t room_ = 0;
  std::size_t size_ = 0;
};

// The whole file, at most `cap` bytes.
std::expected<std::string, InputError> read_input(const std::filesystem::path& path, std::size_t cap);

// The same for a secret (a private key file): read straight into wiped
// memory, without stdio or a stack buffer in between.
std::expected<WipedBytes, InputError> read_secret_input(const std::filesystem::path& path, std::size_t cap);

}  // namespace talvane::fs
