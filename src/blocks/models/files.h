// File helpers of the model manager: free space, streamed hashing and
// copying of multi-gigabyte model files, the resume counter of a partial
// download, the models shipped in the application bundle, tombstone names
// for files set aside before deletion, and the adoption of a model file an
// earlier version left behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "blocks/models/store.h"
#include "platform/crypto.h"

namespace talvane {

// Every streamed read here goes through one buffer of this size.
inline constexpr std::size_t kModelChunkBytes = 1 << 20;
// The earlier default model file that may be adopted into the registry.
inline constexpr const char* kPreviousModelFile = "ggml-large-v3-turbo.bin";

// Bytes available to an unprivileged user on the volume holding `path`.
std::expected<std::uint64_t, std::string> free_space_bytes(const Path& path);

// SHA-256 of the file as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> sha256_file(const Path& path);
// Feeds the whole file into `hash`, chunk by chunk.
std::expected<void, std::string> hash_file_into(const Path& path, crypto::Sha256& hash);

// Copies `source` over `destination` (created or truncated) and returns the
// digest of the copied bytes; `flush` also syncs the destination to disk
// before it is closed. A failure may leave a partial destination behind.
std::expected<std::string, std::string> copy_file_hashing(const Path& source, const Path& destination,
                                                          bool flush = false);
// The same into the open file `destination` (a new temporary file of
// fs::create_temp_beside), which it closes.
std::expected<std::string, std::string> copy_into_hashing(const Path& source, int destination, bool flush = false);

// The byte count in a partial download's sidecar; 0 when it is missing or
// is not a plain unsigned decimal number.
std::uint64_t read_part_meta(const Path& meta_path);
// Parses the sidecar text by the same rule.
std::uint64_t parse_part_meta(std::string_view text);

// <executable's directory>/../Resources/models; none when the executable's
// path is unknown or too short.
std::optional<Path> bundle_models_dir();
std::optional<Path> bundle_models_dir_for(const Path& executable);

// The first name "<file>.tv-tombstone-<pid>-<n>" (n counting up from
// `start`) under which nothing exists in `directory`.
std::expected<Path, std::string> tombstone_path(const Path& directory, const std::string& file_name,
                                                std::uint64_t pid, std::uint64_t start);

// Registers models/<file_name> as the shipped model, version 1, source
// "adopted", when its size and SHA-256 equal the trusted ones. Returns the
// added entry, or none when the registry already had that model.
std::expected<std::optional<ModelEntry>, std::string> adopt_previous_file(const Path& data_dir,
                                                                          const std::string& file_name,
                                                                          const std::string& trusted_sha256,
                                                                          std::uint64_t trusted_size);

}  // namespace talvane
