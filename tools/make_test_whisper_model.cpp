// Writes a whisper.cpp model file (the legacy ggml format that
// whisper_model_load reads) whose greedy decoding emits a fixed text for any
// audio, with token probabilities of about 1.0:
//
//   make_test_whisper_model CONFIG OUTPUT.bin [TEXT]
//
// CONFIG "scripted" is a small model for tests (64 wide, one layer each,
// about 7 MB, runs in a fraction of a second); "tiny" has the real tiny
// dimensions (384 wide, 6 heads, 4 + 4 layers) for speed measurements. TEXT
// defaults to "привет мир это проверка".
//
// The encoder is random. The decoder is built so that the next token depends
// only on the current one: every token of the script gets two dimensions of
// the embedding, one that says "I am this token" and one that the logits
// read as "emit this token". All attention outputs are zero, so the residual
// stream carries the current token's embedding alone; one MLP unit per
// script token fires on its "I am" dimension and writes a large value into
// the successor's "emit" dimension; the final layer norm's gain makes that
// logit dominate the vocabulary. The script is the one whisper.cpp expects
// with timestamps on: <|transcribe|> → <|0.00|> → the words → <|30.00|> →
// <|endoftext|>. Ending on <|30.00|> makes whisper.cpp skip to the end of
// the 30-second window, so each window yields the text once.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ggml.h"

namespace {

struct Dimensions {
  int n_state;
  int n_head;
  int n_layer;
};

constexpr int kVocab = 51865;      // multilingual: the special and language tokens exist
constexpr int kTextTokens = 50257;  // written in the file; the loader names the rest
constexpr int kAudioCtx = 1500;
constexpr int kTextCtx = 448;
constexpr int kMels = 80;
constexpr int kFftBins = 201;
constexpr int kFtypeF16 = 1;

// Special token ids of a multilingual vocabulary of 51865.
constexpr int kEot = 50257;
constexpr int kTranscribe = 50359;
constexpr int kTimestampBegin = 50364;
constexpr int kTimestampLast = kTimestampBegin + 1500;  // <|30.00|>
constexpr int kFirstWordToken = 256;                    // after the 256 single bytes

// How strongly the decoder commits to its script.
constexpr float kDetectGain = 2.0f;       // MLP unit input weight on the "I am" dimension
constexpr float kDetectThreshold = 5.0f;  // its negative bias: silent for other tokens
constexpr float kEmitGain = 5.0f;         // MLP unit output weight on the "emit" dimension
constexpr float kLogitGain = 10.0f;       // final layer norm gain

class ModelWriter {
 public:
  explicit ModelWriter(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot create " + path);
  }
  void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void floats(const std::vector<float>& v) {
    out_.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
  }
  void text(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.write(s.data(), static_cast<std::streamsize>(s.size()));
  }

  // `ne` in ggml order (innermost first); `values` row-major in that order.
  void tensor(const std::string& name, std::vector<int> ne, const std::vector<float>& values, bool f16) {
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(f16 ? GGML_TYPE_F16 : GGML_TYPE_F32);
    std::size_t count = 1;
    for (int d : ne) i32(d), count *= static_cast<std::size_t>(d);
    if (count != values.size()) throw std::runtime_error("tensor " + name + ": size does not match its shape");
    out_.write(name.data(), static_cast<std::streamsize>(name.size()));
    if (f16) {
      std::vector<ggml_fp16_t> half(values.size());
      ggml_fp32_to_fp16_row(values.data(), half.data(), static_cast<std::int64_t>(values.size()));
      out_.write(reinterpret_cast<const char*>(half.data()), static_cast<std::streamsize>(half.size() * 2));
    } else {
      floats(values);
    }
  }

  void finish() {
    out_.flush();
    if (!out_) throw std::runtime_error("write failed");
  }

 private:
  std::ofstream out_;
};

class Random {
 public:
  std::vector<float> uniform(std::size_t n, float scale) {
    std::vector<float> v(n);
    for (auto& x : v) x = scale * (2.0f * static_cast<float>(gen_()) / 4294967296.0f - 1.0f);
    return v;
  }

 private:
  std::mt19937 gen_{20240611};
};

std::vector<float> filled(std::size_t n, float value) { return std::vector<float>(n, value); }

// Triangular filters evenly spaced on the mel scale over 0..8 kHz.
std::vector<float> mel_filters() {
  auto to_mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
  auto to_hz = [](double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); };
  std::vector<double> edges(kMels + 2);
  for (int i = 0; i < kMels + 2; ++i) edges[i] = to_hz(to_mel(8000.0) * i / (kMels + 1));
  std::vector<float> filters(kMels * kFftBins, 0.0f);
  for (int m = 0; m < kMels; ++m) {
    for (int k = 0; k < kFftBins; ++k) {
      double hz = 8000.0 * k / (kFftBins - 1);
      double rise = (hz - edges[m]) / (edges[m + 1] - edges[m]);
      double fall = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
      filters[m * kFftBins + k] = static_cast<float>(std::max(0.0, std::min(rise, fall)));
    }
  }
  return filters;
}

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The decoder's script: each entry's successor is the next entry.
struct Script {
  std::vector<int> tokens;
  int dims_used() const { return 2 * static_cast<int>(tokens.size()); }
  int in_dim(std::size_t i) const { return static_cast<int>(i); }
  int out_dim(std::size_t i) const { return static_cast<int>(tokens.size() + i); }
};

Script make_script(std::size_t n_words) {
  Script s;
  s.tokens.push_back(kTranscribe);
  s.tokens.push_back(kTimestampBegin);
  for (std::size_t i = 0; i < n_words; ++i) s.tokens.push_back(kFirstWordToken + static_cast<int>(i));
  s.tokens.push_back(kTimestampLast);
  s.tokens.push_back(kEot);
  return s;
}

void write_attention(ModelWriter& w, Random& rnd, const std::string& prefix, int d, bool random) {
  const float scale = random ? 0.05f : 0.0f;
  auto matrix = [&] { return random ? rnd.uniform(static_cast<std::size_t>(d) * d, scale) : filled(d * d, 0.0f); };
  w.tensor(prefix + ".query.weight", {d, d}, matrix(), true);
  w.tensor(prefix + ".query.bias", {d}, filled(d, 0.0f), false);
  w.tensor(prefix + ".key.weight", {d, d}, matrix(), true);
  w.tensor(prefix + ".value.weight", {d, d}, matrix(), true);
  w.tensor(prefix + ".value.bias", {d}, filled(d, 0.0f), false);
  w.tensor(prefix + ".out.weight", {d, d}, matrix(), true);
  w.tensor(prefix + ".out.bias", {d}, filled(d, 0.0f), false);
}

void write_layer_norm(ModelWriter& w, const std::string& prefix, int d, float gain) {
  w.tensor(prefix + ".weight", {d}, filled(d, gain), false);
  w.tensor(prefix + ".bias", {d}, filled(d, 0.0f), false);
}

void write_encoder(ModelWriter& w, Random& rnd, const Dimensions& dim) {
  const int d = dim.n_state;
  w.tensor("encoder.positional_embedding", {d, kAudioCtx}, rnd.uniform(std::size_t(d) * kAudioCtx, 0.05f), false);
  w.tensor("encoder.conv1.weight", {3, kMels, d}, rnd.uniform(std::size_t(3) * kMels * d, 0.05f), true);
  w.tensor("encoder.conv1.bias", {1, d}, filled(d, 0.0f), false);
  w.tensor("encoder.conv2.weight", {3, d, d}, rnd.uniform(std::size_t(3) * d * d, 0.05f), true);
  w.tensor("encoder.conv2.bias", {1, d}, filled(d, 0.0f), false);
  write_layer_norm(w, "encoder.ln_post", d, 1.0f);
  for (int l = 0; l < dim.n_layer; ++l) {
    std::string p = "encoder.blocks." + std::to_string(l);
    write_layer_norm(w, p + ".mlp_ln", d, 1.0f);
    w.tensor(p + ".mlp.0.weight", {d, 4 * d}, rnd.uniform(std::size_t(4) * d * d, 0.05f), true);
    w.tensor(p + ".mlp.0.bias", {4 * d}, filled(4 * d, 0.0f), false);
    w.tensor(p + ".mlp.2.weight", {4 * d, d}, rnd.uniform(std::size_t(4) * d * d, 0.05f), true);
    w.tensor(p + ".mlp.2.bias", {d}, filled(d, 0.0f), false);
    write_layer_norm(w, p + ".attn_ln", d, 1.0f);
    write_attention(w, rnd, p + ".attn", d, true);
  }
}

void write_decoder(ModelWriter& w, Random& rnd, const Dimensions& dim, const Script& script) {
  const int d = dim.n_state;
  const std::size_t hidden = 4 * static_cast<std::size_t>(d);

  std::vector<float> embedding(static_cast<std::size_t>(kVocab) * d, 0.0f);
  for (std::size_t i = 0; i < script.tokens.size(); ++i) {
    float* row = &embedding[static_cast<std::size_t>(script.tokens[i]) * d];
    row[script.in_dim(i)] = 1.0f;
    row[script.out_dim(i)] = 1.0f;
  }
  w.tensor("decoder.positional_embedding", {d, kTextCtx}, filled(std::size_t(d) * kTextCtx, 0.0f), false);
  w.tensor("decoder.token_embedding.weight", {d, kVocab}, embedding, true);
  write_layer_norm(w, "decoder.ln", d, kLogitGain);

  for (int l = 0; l < dim.n_layer; ++l) {
    std::string p = "decoder.blocks." + std::to_string(l);
    std::vector<float> up(hidden * d, 0.0f), up_bias(hidden, 0.0f), down(d * hidden, 0.0f);
    if (l == 0) {
      // Unit i fires on script token i and emits token i + 1.
      for (std::size_t i = 0; i + 1 < script.tokens.size(); ++i) {
        up[i * d + script.in_dim(i)] = kDetectGain;
        up_bias[i] = -kDetectThreshold;
        down[script.out_dim(i + 1) * hidden + i] = kEmitGain;
      }
    }
    write_layer_norm(w, p + ".mlp_ln", d, 1.0f);
    w.tensor(p + ".mlp.0.weight", {d, static_cast<int>(hidden)}, up, true);
    w.tensor(p + ".mlp.0.bias", {static_cast<int>(hidden)}, up_bias, false);
    w.tensor(p + ".mlp.2.weight", {static_cast<int>(hidden), d}, down, true);
    w.tensor(p + ".mlp.2.bias", {d}, filled(d, 0.0f), false);
    write_layer_norm(w, p + ".attn_ln", d, 1.0f);
    write_attention(w, rnd, p + ".attn", d, false);
    write_layer_norm(w, p + ".cross_attn_ln", d, 1.0f);
    write_attention(w, rnd, p + ".cross_attn", d, false);
  }
}

void write_model(const std::string& path, const Dimensions& dim, const std::vector<std::string>& words) {
  Script script = make_script(words.size());
  if (script.dims_used() > dim.n_state) throw std::runtime_error("text too long for this model width");
  if (kFirstWordToken + static_cast<int>(words.size()) > kTextTokens) throw std::runtime_error("text too long");

  ModelWriter w(path);
  w.u32(GGML_FILE_MAGIC);
  for (int v : {kVocab, kAudioCtx, dim.n_state, dim.n_head, dim.n_layer, kTextCtx, dim.n_state, dim.n_head,
                dim.n_layer, kMels, kFtypeF16})
    w.i32(v);

  w.i32(kMels);
  w.i32(kFftBins);
  w.floats(mel_filters());

  w.i32(kTextTokens);
  for (int id = 0; id < kTextTokens; ++id) {
    if (id < 256)
      w.text(std::string(1, static_cast<char>(id)));
    else if (id < kFirstWordToken + static_cast<int>(words.size()))
      w.text(" " + words[id - kFirstWordToken]);
    else
      w.text("[_unused_" + std::to_string(id) + "_]");
  }

  Random rnd;
  write_encoder(w, rnd, dim);
  write_decoder(w, rnd, dim, script);
  w.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_test_whisper_model scripted|tiny OUTPUT.bin [TEXT]\n");
    return 2;
  }
  std::string config = argv[1];
  Dimensions dim;
  if (config == "scripted")
    dim = {64, 2, 1};
  else if (config == "tiny")
    dim = {384, 6, 4};
  else {
    std::fprintf(stderr, "make_test_whisper_model: unknown configuration %s\n", argv[1]);
    return 2;
  }
  std::string text = argc == 4 ? argv[3] : "привет мир это проверка";
  try {
    write_model(argv[2], dim, split_words(text));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_test_whisper_model: %s\n", e.what());
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
