// Converts the Silero voice-activity model (ONNX, v6) into the ggml file
// that whisper.cpp's voice-activity loader reads, the file the program
// carries inside itself as vad.bin.
//
//   silero_to_ggml INPUT.onnx OUTPUT.bin [EXPECTED_SIZE]
//
// An ONNX file is a protobuf ModelProto. The weights sit in Constant nodes
// (or initializers) of the graph and of the graphs nested in its If nodes:
// the model carries one branch for 8 kHz and one for 16 kHz with the same
// tensor names under different prefixes. The 16 kHz branch is the one whose
// STFT basis has the shape (258, 1, 256).
//
// Output layout: magic, the model type "silero-16k", version 6.0.0, window
// 512, context 64, the four encoder convolutions (in, out, kernel), LSTM
// input and hidden size, final convolution in and out; then each tensor as
// n_dims, name length, type, the dimensions in reverse order, the name and
// the data. Convolution weights and the STFT basis are F16, the rest F32;
// the final convolution's weight is written as a vector of 128 and its bias
// as a zero-dimensional tensor.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ggml.h"

namespace {

// ---- a minimal protobuf reader ------------------------------------------

enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

struct Field {
  std::uint32_t number = 0;
  WireType type = kVarint;
  std::uint64_t varint = 0;   // kVarint, kFixed64, kFixed32
  std::string_view bytes;     // kLengthDelimited
};

class ProtoReader {
 public:
  explicit ProtoReader(std::string_view data) : data_(data) {}

  bool next(Field& f) {
    if (pos_ >= data_.size()) return false;
    std::uint64_t key = read_varint();
    f.number = static_cast<std::uint32_t>(key >> 3);
    f.type = static_cast<WireType>(key & 7);
    switch (f.type) {
      case kVarint: f.varint = read_varint(); break;
      case kFixed64: f.varint = read_fixed(8); break;
      case kFixed32: f.varint = read_fixed(4); break;
      case kLengthDelimited: {
        std::uint64_t len = read_varint();
        if (len > data_.size() - pos_) throw std::runtime_error("protobuf: field runs past its message");
        f.bytes = data_.substr(pos_, len);
        pos_ += len;
        break;
      }
      default: throw std::runtime_error("protobuf: unsupported wire type");
    }
    return true;
  }

  std::uint64_t read_varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= data_.size()) throw std::runtime_error("protobuf: truncated varint");
      auto byte = static_cast<std::uint8_t>(data_[pos_++]);
      value |= std::uint64_t(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return value;
    }
    throw std::runtime_error("protobuf: varint too long");
  }

  bool at_end() const { return pos_ >= data_.size(); }

 private:
  std::uint64_t read_fixed(int n) {
    if (data_.size() - pos_ < static_cast<std::size_t>(n)) throw std::runtime_error("protobuf: truncated fixed field");
    std::uint64_t value = 0;
    for (int i = 0; i < n; ++i) value |= std::uint64_t(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
    pos_ += n;
    return value;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
};

// ---- ONNX tensors ---------------------------------------------------------

constexpr std::int32_t kOnnxFloat = 1;

struct OnnxTensor {
  std::string name;
  std::vector<std::int64_t> dims;
  std::vector<float> values;
};

// TensorProto: 1 dims, 2 data_type, 4 float_data, 8 name, 9 raw_data.
std::optional<OnnxTensor> read_tensor(std::string_view bytes) {
  OnnxTensor t;
  std::int32_t data_type = 0;
  std::string_view raw;
  ProtoReader r(bytes);
  Field f;
  while (r.next(f)) {
    if (f.number == 1 && f.type == kVarint) {
      t.dims.push_back(static_cast<std::int64_t>(f.varint));
    } else if (f.number == 1 && f.type == kLengthDelimited) {
      ProtoReader packed(f.bytes);
      while (!packed.at_end()) t.dims.push_back(static_cast<std::int64_t>(packed.read_varint()));
    } else if (f.number == 2 && f.type == kVarint) {
      data_type = static_cast<std::int32_t>(f.varint);
    } else if (f.number == 4 && f.type == kLengthDelimited) {
      std::size_t n = f.bytes.size() / 4;
      std::size_t old = t.values.size();
      t.values.resize(old + n);
      std::memcpy(t.values.data() + old, f.bytes.data(), n * 4);
    } else if (f.number == 4 && f.type == kFixed32) {
      auto bits = static_cast<std::uint32_t>(f.varint);
      float v;
      std::memcpy(&v, &bits, 4);
      t.values.push_back(v);
    } else if (f.number == 8 && f.type == kLengthDelimited) {
      t.name = std::string(f.bytes);
    } else if (f.number == 9 && f.type == kLengthDelimited) {
      raw = f.bytes;
    }
  }
  if (data_type != kOnnxFloat) return std::nullopt;
  if (!raw.empty()) {
    t.values.resize(raw.size() / 4);
    std::memcpy(t.values.data(), raw.data(), t.values.size() * 4);
  }
  return t;
}

void collect_graph(std::string_view graph, std::vector<OnnxTensor>& out);

// AttributeProto: 1 name, 5 t, 6 g, 10 tensors, 11 graphs.
void collect_attribute(std::string_view attribute, const std::string& constant_output, std::vector<OnnxTensor>& out) {
  ProtoReader r(attribute);
  Field f;
  while (r.next(f)) {
    if (f.type != kLengthDelimited) continue;
    if (f.number == 5 || f.number == 10) {
      if (auto t = read_tensor(f.bytes)) {
        if (!constant_output.empty()) t->name = constant_output;
        out.push_back(std::move(*t));
      }
    } else if (f.number == 6 || f.number == 11) {
      collect_graph(f.bytes, out);
    }
  }
}

// NodeProto: 2 output, 4 op_type, 5 attribute. A Constant node's value is
// known by the node's output name.
void collect_node(std::string_view node, std::vector<OnnxTensor>& out) {
  std::string op_type, first_output;
  std::vector<std::string_view> attributes;
  ProtoReader r(node);
  Field f;
  while (r.next(f)) {
    if (f.type != kLengthDelimited) continue;
    if (f.number == 2 && first_output.empty()) first_output = std::string(f.bytes);
    if (f.number == 4) op_type = std::string(f.bytes);
    if (f.number == 5) attributes.push_back(f.bytes);
  }
  for (auto a : attributes) collect_attribute(a, op_type == "Constant" ? first_output : std::string(), out);
}

// GraphProto: 1 node, 5 initializer.
void collect_graph(std::string_view graph, std::vector<OnnxTensor>& out) {
  ProtoReader r(graph);
  Field f;
  while (r.next(f)) {
    if (f.type != kLengthDelimited) continue;
    if (f.number == 1) collect_node(f.bytes, out);
    if (f.number == 5) {
      if (auto t = read_tensor(f.bytes)) out.push_back(std::move(*t));
    }
  }
}

// ModelProto: 7 graph.
std::vector<OnnxTensor> collect_model(std::string_view model) {
  std::vector<OnnxTensor> out;
  ProtoReader r(model);
  Field f;
  while (r.next(f)) {
    if (f.number == 7 && f.type == kLengthDelimited) collect_graph(f.bytes, out);
  }
  return out;
}

// ---- the 16 kHz branch ----------------------------------------------------

constexpr std::string_view kBasisSuffix = "stft.forward_basis_buffer";

struct Wanted {
  const char* onnx_suffix;  // the tensor's name within a branch
  const char* ggml_name;
  bool f16;
};

// In the order the file lists them; the STFT basis goes last.
const Wanted kTensors[] = {
    {"encoder.0.reparam_conv.weight", "_model.encoder.0.reparam_conv.weight", true},
    {"encoder.0.reparam_conv.bias", "_model.encoder.0.reparam_conv.bias", false},
    {"encoder.1.reparam_conv.weight", "_model.encoder.1.reparam_conv.weight", true},
    {"encoder.1.reparam_conv.bias", "_model.encoder.1.reparam_conv.bias", false},
    {"encoder.2.reparam_conv.weight", "_model.encoder.2.reparam_conv.weight", true},
    {"encoder.2.reparam_conv.bias", "_model.encoder.2.reparam_conv.bias", false},
    {"encoder.3.reparam_conv.weight", "_model.encoder.3.reparam_conv.weight", true},
    {"encoder.3.reparam_conv.bias", "_model.encoder.3.reparam_conv.bias", false},
    {"decoder.rnn.weight_ih", "_model.decoder.rnn.weight_ih", false},
    {"decoder.rnn.weight_hh", "_model.decoder.rnn.weight_hh", false},
    {"decoder.rnn.bias_ih", "_model.decoder.rnn.bias_ih", false},
    {"decoder.rnn.bias_hh", "_model.decoder.rnn.bias_hh", false},
    {"decoder.decoder.2.weight", "_model.decoder.decoder.2.weight", true},
    {"decoder.decoder.2.bias", "_model.decoder.decoder.2.bias", false},
    {"stft.forward_basis_buffer", "_model.stft.forward_basis_buffer", true},
};

// The prefix that names the 16 kHz branch.
std::string branch_prefix_16k(const std::vector<OnnxTensor>& tensors) {
  const std::vector<std::int64_t> basis_16k = {258, 1, 256};
  for (const auto& t : tensors) {
    if (t.name.ends_with(kBasisSuffix) && t.dims == basis_16k)
      return t.name.substr(0, t.name.size() - kBasisSuffix.size());
  }
  throw std::runtime_error("no STFT basis of shape (258, 1, 256): not a Silero 16 kHz model");
}

const OnnxTensor& find_tensor(const std::vector<OnnxTensor>& tensors, const std::string& name) {
  for (const auto& t : tensors)
    if (t.name == name) return t;
  throw std::runtime_error("tensor missing in the model: " + name);
}

// ---- ggml writer ----------------------------------------------------------

class GgmlWriter {
 public:
  void i32(std::int32_t v) { raw(&v, 4); }
  void u32(std::uint32_t v) { raw(&v, 4); }
  void bytes(std::string_view s) { out_.append(s); }
  void raw(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }

  // `dims` are the tensor's own (outermost first); the file wants them
  // innermost first.
  void tensor(const std::string& name, const std::vector<std::int64_t>& dims, const std::vector<float>& values,
              bool f16) {
    i32(static_cast<std::int32_t>(dims.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(f16 ? GGML_TYPE_F16 : GGML_TYPE_F32);
    for (auto it = dims.rbegin(); it != dims.rend(); ++it) i32(static_cast<std::int32_t>(*it));
    bytes(name);
    if (f16) {
      std::vector<ggml_fp16_t> half(values.size());
      ggml_fp32_to_fp16_row(values.data(), half.data(), static_cast<std::int64_t>(values.size()));
      raw(half.data(), half.size() * sizeof(ggml_fp16_t));
    } else {
      raw(values.data(), values.size() * sizeof(float));
    }
  }

  const std::string& data() const { return out_; }

 private:
  std::string out_;
};

std::int64_t element_count(const std::vector<std::int64_t>& dims) {
  std::int64_t n = 1;
  for (auto d : dims) n *= d;
  return n;
}

std::string convert(std::string_view onnx) {
  auto tensors = collect_model(onnx);
  std::string prefix = branch_prefix_16k(tensors);

  GgmlWriter w;
  w.u32(GGML_FILE_MAGIC);
  const std::string type = "silero-16k";
  w.i32(static_cast<std::int32_t>(type.size()));
  w.bytes(type);
  w.i32(6), w.i32(0), w.i32(0);  // version
  w.i32(512), w.i32(64);         // window, context
  // Encoder convolutions as (in, out, kernel), read from their weights'
  // shapes (out, in, kernel).
  w.i32(4);
  for (int i = 0; i < 4; ++i) {
    const auto& weight = find_tensor(tensors, prefix + "encoder." + std::to_string(i) + ".reparam_conv.weight");
    if (weight.dims.size() != 3) throw std::runtime_error(weight.name + ": not a 1-d convolution");
    w.i32(static_cast<std::int32_t>(weight.dims[1]));
    w.i32(static_cast<std::int32_t>(weight.dims[0]));
    w.i32(static_cast<std::int32_t>(weight.dims[2]));
  }
  w.i32(128), w.i32(128);  // LSTM input, hidden
  w.i32(128), w.i32(1);    // final convolution in, out

  for (const auto& wanted : kTensors) {
    const OnnxTensor& t = find_tensor(tensors, prefix + wanted.onnx_suffix);
    std::vector<std::int64_t> dims = t.dims;
    std::string_view name = wanted.ggml_name;
    if (name == "_model.decoder.decoder.2.weight") dims = {element_count(t.dims)};
    if (name == "_model.decoder.decoder.2.bias") dims = {};
    if (element_count(dims) != static_cast<std::int64_t>(t.values.size()))
      throw std::runtime_error("tensor " + t.name + ": element count does not match its shape");
    w.tensor(wanted.ggml_name, dims, t.values, wanted.f16);
  }
  return w.data();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: silero_to_ggml INPUT.onnx OUTPUT.bin [EXPECTED_SIZE]\n");
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open ") + argv[1]);
    std::string onnx((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string ggml = convert(onnx);
    if (argc == 4 && ggml.size() != std::stoull(argv[3]))
      throw std::runtime_error("converted model has " + std::to_string(ggml.size()) + " bytes, expected " + argv[3]);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(ggml.data(), static_cast<std::streamsize>(ggml.size()));
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "silero_to_ggml: %s\n", e.what());
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
