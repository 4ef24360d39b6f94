// A thin layer over ONNX Runtime's C API (the OrtApi table): one
// process-wide environment, sessions on CPU, int64 inputs and outputs found
// by name with their element types and shapes as the runtime reports them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_c_api.h>

namespace talvane::onnx {

// One output of a run. Owns the runtime's value.
class Tensor {
 public:
  const std::string& name() const { return name_; }
  ONNXTensorElementDataType element_type() const { return type_; }
  const std::vector<std::int64_t>& shape() const { return shape_; }

  // The elements, when the tensor holds 64-bit integers / booleans; an
  // error naming the tensor otherwise.
  std::expected<std::span<const std::int64_t>, std::string> int64_values() const;
  std::expected<std::span<const std::uint8_t>, std::string> bool_values() const;

 private:
  friend class Session;
  struct Release {
    void operator()(OrtValue* value) const;
  };
  std::expected<const void*, std::string> data(ONNXTensorElementDataType wanted) const;

  std::string name_;
  std::unique_ptr<OrtValue, Release> value_;
  ONNXTensorElementDataType type_ = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<std::int64_t> shape_;
  std::size_t count_ = 0;
};

// Where opening a session failed; the message is the runtime's text.
enum class OpenStep { Options, Optimization, Session };
struct OpenError {
  OpenStep step;
  std::string message;
};

class Session {
 public:
  // Creates the process-wide environment ("default") on first need, then
  // a session for the model file with the highest graph optimisation
  // level, default thread counts and CPU execution.
  static std::expected<Session, OpenError> open(const std::filesystem::path& model);

  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }

  // Runs the model with one tensor of 64-bit integers and returns the named
  // outputs in the order asked. An output the model does not have is an
  // error, as is any failure of the runtime (its text). One run at a time
  // per session is the caller's business.
  std::expected<std::vector<Tensor>, std::string> run(const std::string& input_name, std::span<std::int64_t> values,
                                                      std::span<const std::int64_t> shape,
                                                      const std::vector<std::string>& output_names);

 private:
  struct Release {
    void operator()(OrtSession* session) const;
  };
  std::unique_ptr<OrtSession, Release> session_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

}  // namespace talvane::onnx
