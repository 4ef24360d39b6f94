// The small JSON state files of the publisher feeds (message_feed.json,
// message_inbox.json, model_notices.json): one safe read and one atomic
// write, each file bringing its own cap and error texts.
//
// Reading never follows a link and never waits: the path is opened with
// O_NOFOLLOW | O_NONBLOCK, must be a regular file no larger than the cap,
// and at most cap + 1 bytes are read. Writing goes through a temporary file
// created under a random name with O_EXCL | O_NOFOLLOW beside the target
// (output_file.h), flushed to disk and renamed over it; the directory is
// flushed after the rename. A failed write removes its temporary file and
// leaves the old file as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace talvane::state_files {

// The error texts of one file; "{}" is filled as each comment says.
struct FileTexts {
  std::string name;          // "message_inbox.json"
  std::string temp_tag;      // "message_inbox": used in the temp/rename errors
  std::uint64_t cap = 0;
  std::string look_failed;   // "{}": system error; empty: the default state
  std::string read_symlink;
  std::string read_directory;  // empty: not checked here, the read step fails
  std::string too_large;     // "{}": the cap
  std::string read_failed;   // "{}": system error
  std::string malformed;     // "{}": the JSON reader's error
  std::string bad_schema;    // "{}", "{}": the value found, 1
  std::string write_symlink;
  std::string write_directory;
  std::string temp_failed;   // "{}": system error
  std::string target_changed;
  std::string rename_failed;  // "{}": system error
};

const FileTexts& feed_texts();
const FileTexts& inbox_texts();
const FileTexts& notices_texts();

// The file's JSON value; none when nothing is at the path (the caller's
// default state). Errors are the file's own texts.
std::expected<std::optional<json::Ordered>, std::string> read_json(const std::filesystem::path& dir,
                                                                  const FileTexts& texts);

// `schema` of a parsed record: the reader's own error when it is not 1.
std::expected<void, std::string> check_schema(std::uint32_t schema, const FileTexts& texts);
// The file's "malformed" error for a reader error text.
std::string malformed(const FileTexts& texts, std::string_view reader_error);

// Replaces the file with `value` in two-space pretty form.
std::expected<void, std::string> write_json(const std::filesystem::path& dir, const FileTexts& texts,
                                            const json::Ordered& value);

// Fault injection for tests: called before each step of a write; a non-zero
// errno fails that step as the system would. The hook may also change the
// file system (e.g. put a link where the target was).
enum class WriteStep { OpenTemp, WriteTemp, SyncTemp, Recheck, Rename };
void set_write_fault_hook(std::function<int(WriteStep)> hook);

// Whole seconds since the epoch, 0 before 1970.
std::int64_t unix_now();
// Nanoseconds within the current second, 0 before 1970.
std::int64_t subsecond_nanos();

}  // namespace talvane::state_files
