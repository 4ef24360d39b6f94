// Loading tokenizer.json and encoding text with it.
#include "platform/tokenizer.h"

#include <unordered_map>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/tokenizer_parts.h"

namespace talvane::tokenizer {

// Everything encode() needs, built once by from_json and not changed afterwards. A null normalizer
// or pre_tokenizer means the file has no such stage. Each added token goes to one of the two
// matchers, while the two maps cover both kinds.
struct Pipeline {
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  Unigram model;
  AddedTokenMatcher raw_tokens;         // matched in the text as written
  AddedTokenMatcher normalized_tokens;  // matched in the normalised text
  std::unordered_map<std::string, std::uint32_t> added_ids;
  std::unordered_map<std::uint32_t, std::string> added_texts;
};

namespace {

// Returns an empty list when the key is absent or null; one malformed entry fails the whole load.
Result<std::vector<AddedToken>> read_added_tokens(const json::Ordered& root) {
  std::vector<AddedToken> tokens;
  auto it = root.find("added_tokens");
  if (it == root.end() || it->is_null()) return tokens;
  if (!it->is_array()) return std::unexpected("added_tokens должен быть списком");
  for (const auto& entry : *it) {
    AddedToken token;
    auto r = json::StructReader(entry, "added token")
                 .required("id", token.id)
                 .required("content", token.content)
                 .optional("single_word", token.single_word)
                 .optional("lstrip", token.lstrip)
                 .optional("rstrip", token.rstrip)
                 .optional("normalized", token.normalized)
                 .optional("special", token.special)
                 .finish();
    if (!r) return std::unexpected("added_tokens: " + r.error());
    // An empty string would occur at every position of a text, so it cannot serve as a token to
    // cut out.
    if (token.content.empty()) return std::unexpected(fmt::format("added_tokens: пустой токен с id {}", token.id));
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// A nullable stage of the file: absent or null means none.
const json::Ordered* stage(const json::Ordered& root, const char* key) {
  auto it = root.find(key);
  if (it == root.end() || it->is_null()) return nullptr;
  return &*it;
}

constexpr const char* kOvergrown = "нормализаторы раздувают текст сверх предела";

// Turns raw text into the first piece of the pipeline. Each byte gets the offset of the first byte
// of its character: "aé" is three bytes long and gets the origins 0, 1, 1.
Piece whole_input(std::string_view text) {
  Piece piece;
  piece.text.assign(text);
  piece.origin.resize(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    text::next_code_point(text, pos);
    for (std::size_t i = start; i < pos; ++i) piece.origin[i] = static_cast<std::uint32_t>(start);
  }
  return piece;
}

}  // namespace

// The constructor, the moves and the destructor are defined here because unique_ptr needs the
// complete Pipeline to delete it, and the header only declares that type. A moved-from tokenizer
// holds no pipeline, so it may only be assigned to or destroyed.
Tokenizer::Tokenizer(std::unique_ptr<Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::expected<Tokenizer, std::string> Tokenizer::from_file(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return from_json(*bytes);
}

std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  const json::Ordered& root = *parsed;
  if (!root.is_object()) return std::unexpected("ожидался объект JSON");

  auto pipeline = std::make_unique<Pipeline>();
  const json::Ordered* model = stage(root, "model");
  if (!model || !model->is_object()) return std::unexpected("нет модели (model)");
  auto type = model->find("type");
  if (type == model->end() || !type->is_string()) return std::unexpected("у модели нет type");
  if (*type != "Unigram") return std::unexpected("модель «" + type->get<std::string>() + "» не поддерживается");
  auto unigram = Unigram::from_json(*model);
  if (!unigram) return std::unexpected(unigram.error());
  pipeline->model = std::move(*unigram);

  if (const auto* n = stage(root, "normalizer")) {
    auto made = make_normalizer(*n);
    if (!made) return std::unexpected(made.error());
    pipeline->normalizer = std::move(*made);
  }
  if (const auto* p = stage(root, "pre_tokenizer")) {
    auto made = make_pre_tokenizer(*p);
    if (!made) return std::unexpected(made.error());
    pipeline->pre_tokenizer = std::move(*made);
  }

  // Added tokens come after the normalizer is built, since the patterns of normalized tokens are
  // run through it below.
  auto added = read_added_tokens(root);
  if (!added) return std::unexpected(added.error());
  for (const auto& token : *added) {
    // When two entries share a content or an id, the later one replaces the earlier in these maps.
    pipeline->added_ids[token.content] = token.id;
    pipeline->added_texts[token.id] = token.content;
    if (!token.normalized) {
      pipeline->raw_tokens.add(token, token.content);
      continue;
    }
    // This token will be searched for in text that has already been normalised, so its pattern has
    // to go through the same rules. With a Lowercase normalizer, "Foo" is stored as "foo"; the
    // unchanged spelling could never match. The maps above keep the spelling from the file.
    Piece pattern = whole_input(token.content);
    if (pipeline->normalizer && !pipeline->normalizer->apply(pattern, normalized_limit(token.content.size())))
      return std::unexpected(kOvergrown);
    pipeline->normalized_tokens.add(token, std::move(pattern.text));
  }
  return Tokenizer(std::move(pipeline));
}

std::expected<std::vector<std::uint32_t>, std::string> Tokenizer::encode(std::string_view text) const {
  if (!text::is_valid_utf8(text)) return std::unexpected("текст не в UTF-8");
  const Pipeline& p = *pipeline_;
  std::vector<std::uint32_t> ids;

  Piece input = whole_input(text);
  std::vector<Piece> pieces;
  // Tokens matched as written are cut out first, so that the normalizer never sees or alters them.
  if (p.raw_tokens.empty()) pieces.push_back(std::move(input));
  else pieces = p.raw_tokens.split(input);

  for (auto& piece : pieces) {
    if (piece.id) {
      ids.push_back(*piece.id);
      continue;
    }
    // The limit is counted from this piece alone, not from the whole text: a piece of 100 bytes
    // may grow to 16 * 100 + 4096 = 5696 bytes.
    if (p.normalizer && !p.normalizer->apply(piece, normalized_limit(piece.text.size())))
      return std::unexpected(kOvergrown);
    std::vector<Piece> parts;
    if (p.normalized_tokens.empty()) parts.push_back(std::move(piece));
    else parts = p.normalized_tokens.split(piece);
    for (auto& part : parts) {
      if (part.id) {
        ids.push_back(*part.id);
        continue;
      }
      // The normalizer can leave nothing of a piece, for example when Strip meets only white
      // space. Such a part gives no ids.
      if (part.text.empty()) continue;
      std::vector<Piece> words;
      words.push_back(std::move(part));
      if (p.pre_tokenizer) words = p.pre_tokenizer->apply(std::move(words));
      for (const auto& word : words) {
        // Ids are appended straight to the result, which keeps them in text order. On an error the
        // ids gathered so far are dropped with it.
        if (auto r = p.model.tokenize(word.text, ids); !r) return std::unexpected(r.error());
      }
    }
  }
  return ids;
}

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  auto it = pipeline_->added_ids.find(std::string(token));
  if (it != pipeline_->added_ids.end()) return it->second;
  return pipeline_->model.token_to_id(token);
}

std::optional<std::string_view> Tokenizer::id_to_token(std::uint32_t id) const {
  auto it = pipeline_->added_texts.find(id);
  // The view points into a string owned by the pipeline. Moving the tokenizer hands over only the
  // pointer to that pipeline, so the view stays valid for as long as the tokenizer that now holds
  // it.
  if (it != pipeline_->added_texts.end()) return it->second;
  return pipeline_->model.id_to_token(id);
}

}  // namespace talvane::tokenizer
