// A reader for tokenizer.json files of SentencePiece-style Unigram models,
// giving the same ids as the reference tokenizer library for the features it
// knows:
// - normalizers: Sequence, Precompiled (the SentencePiece character map),
//   Replace (string or regular expression), Strip, Lowercase, NFKC;
// - pre-tokenizers: Metaspace, WhitespaceSplit, Split, Sequence;
// - the Unigram model (Viterbi with the vocabulary's scores, unknown
//   characters fused, byte fallback);
// - added tokens (special, lstrip, rstrip, normalized, single_word), split
//   out before normalisation.
// A file that uses anything else in these places is refused. The file's
// post-processor, decoder, truncation and padding are not used: encoding
// adds no special tokens and never cuts or pads the result.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::tokenizer {

struct Pipeline;

class Tokenizer {
 public:
  // Errors name what is wrong in the file; the caller adds "tokenizer.json: ".
  static std::expected<Tokenizer, std::string> from_json(std::string_view text);
  static std::expected<Tokenizer, std::string> from_file(const std::filesystem::path& path);

  // The ids of `text` (valid UTF-8), without special tokens.
  std::expected<std::vector<std::uint32_t>, std::string> encode(std::string_view text) const;

  // Added tokens first, then the model's vocabulary. The text of an id
  // stays valid as long as the tokenizer.
  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  std::optional<std::string_view> id_to_token(std::uint32_t id) const;

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

 private:
  explicit Tokenizer(std::unique_ptr<Pipeline> pipeline);
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace talvane::tokenizer
