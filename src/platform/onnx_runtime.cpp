/*
 * Loads ONNX Runtime on demand and wraps its C function table in owning C++ types. Opening a
 * session obtains the shared environment, which in turn loads the library, and then creates the
 * session and records its input and output names. A run wraps the caller's integers as an input
 * tensor, executes the model and returns tensors whose type and shape have been read. Status
 * objects from the runtime are turned into text and freed in one helper. The table must be known
 * to exist before that helper or a release function is used, which is why the environment comes
 * first.
 */
#include "platform/onnx_runtime.h"

#include <algorithm>
#include <mutex>

#include <dlfcn.h>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/program_library.h"

namespace talvane::onnx {
namespace {

// The runtime is loaded on first use, not linked: it is the largest library
// the application has, and an application that never punctuates (or has not
// yet) does not map it.
constexpr const char* kRuntimeLibrary = "libonnxruntime.so.1";

struct Runtime {
  const OrtApi* api = nullptr;  // null when the library is missing or lacks our version
  std::string failure;          // why, for the user
};

// The static is initialised once, even when several threads arrive together. A failure is stored
// as well, so later calls return the same reason without trying to load again.
const Runtime& runtime() {
  static const Runtime loaded = [] {
    Runtime r;
    auto library = load_program_library(kRuntimeLibrary);
    if (!library) {
      r.failure = fmt::format("не удалось загрузить ONNX Runtime: {}", library.error());
      return r;
    }
    using GetApiBase = const OrtApiBase*(ORT_API_CALL*)();
    auto get_base = reinterpret_cast<GetApiBase>(::dlsym(*library, "OrtGetApiBase"));
    const OrtApiBase* base = get_base ? get_base() : nullptr;
    // GetApi returns null when the library is older than the header version this code was built
    // with. A missing entry point also leaves the table null, and the message below then shows the
    // library's file name in place of its version.
    if (base) r.api = base->GetApi(ORT_API_VERSION);
    if (!r.api)
      r.failure = fmt::format("ONNX Runtime {} не предоставляет API версии {}",
                              base ? base->GetVersionString() : kRuntimeLibrary, ORT_API_VERSION);
    return r;
  }();
  return loaded;
}

// The API table of the runtime in use; null when it cannot be had.
const OrtApi* api() { return runtime().api; }

// Takes a status: none is success; otherwise its text (the status is freed).
std::expected<void, std::string> check(OrtStatus* status) {
  // A status can come only from the function table, so the table exists past this point. The text
  // belongs to the status and is copied before the release.
  if (!status) return {};
  std::string message = api()->GetErrorMessage(status);
  api()->ReleaseStatus(status);
  return std::unexpected(message);
}

// The runtime's own messages go to our log, errors only.
void log_runtime(void*, OrtLoggingLevel, const char*, const char*, const char*, const char* message) {
  logf("pcs", "ONNX Runtime: {}", message);
}

// The process-wide environment, created on first need and kept for the
// life of the process.
std::expected<OrtEnv*, std::string> environment() {
  // The lock keeps two threads from creating two environments. If creation fails the pointer stays
  // null and the next call tries again, unlike a failed library load, which is remembered.
  static std::mutex lock;
  static OrtEnv* env = nullptr;
  std::lock_guard guard(lock);
  if (env) return env;
  // Has to come before the first use of the table, which would otherwise be a call through null.
  if (!api()) return std::unexpected(runtime().failure);
  OrtEnv* created = nullptr;
  if (auto r = check(api()->CreateEnvWithCustomLogger(log_runtime, nullptr, ORT_LOGGING_LEVEL_ERROR, "default",
                                                      &created));
      !r)
    return std::unexpected(r.error());
  env = created;
  return env;
}

// The getter is a pointer to a member of the function table, so one loop reads input names and
// output names alike. The runtime allocates each name; it is copied and then given back to the
// same allocator.
template <auto Getter>
std::expected<std::vector<std::string>, std::string> names(const OrtSession* session, std::size_t count) {
  OrtAllocator* allocator = nullptr;
  if (auto r = check(api()->GetAllocatorWithDefaultOptions(&allocator)); !r) return std::unexpected(r.error());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto r = check((api()->*Getter)(session, i, allocator, &name)); !r) return std::unexpected(r.error());
    out.emplace_back(name);
    (void)check(api()->AllocatorFree(allocator, name));
  }
  return out;
}

const char* element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "double";
    default: return "другой";
  }
}

}  // namespace

// Defined here rather than in the header because the function table is reachable only inside this
// file.
void Tensor::Release::operator()(OrtValue* value) const {
  if (value) api()->ReleaseValue(value);
}

void Session::Release::operator()(OrtSession* session) const {
  if (session) api()->ReleaseSession(session);
}

// The type is compared first, so a default-made tensor, whose type is undefined, is refused before
// its null value reaches the runtime. A null pointer is accepted for a tensor with no elements and
// becomes an empty span.
std::expected<const void*, std::string> Tensor::data(ONNXTensorElementDataType wanted) const {
  if (type_ != wanted)
    return std::unexpected(fmt::format("выход {}: элементы {}, а нужны {}", name_, element_type_name(type_),
                                       element_type_name(wanted)));
  void* data = nullptr;
  if (auto r = check(api()->GetTensorMutableData(value_.get(), &data)); !r) return std::unexpected(r.error());
  if (!data && count_ > 0) return std::unexpected(fmt::format("выход {}: нет данных", name_));
  return data;
}

// The span points into memory the runtime's value owns, so it is valid only while this tensor, or
// one it was moved into, is alive.
std::expected<std::span<const std::int64_t>, std::string> Tensor::int64_values() const {
  auto d = data(ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  if (!d) return std::unexpected(d.error());
  return std::span<const std::int64_t>(static_cast<const std::int64_t*>(*d), count_);
}

// Booleans are read as one byte per element, with the same lifetime rule as the integers.
std::expected<std::span<const std::uint8_t>, std::string> Tensor::bool_values() const {
  auto d = data(ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL);
  if (!d) return std::unexpected(d.error());
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(*d), count_);
}

std::expected<Session, OpenError> Session::open(const std::filesystem::path& model) {
  // Success here also proves that the function table is available to everything below.
  auto env = environment();
  if (!env) return std::unexpected(OpenError{OpenStep::Options, env.error()});

  OrtSessionOptions* options = nullptr;
  if (auto r = check(api()->CreateSessionOptions(&options)); !r)
    return std::unexpected(OpenError{OpenStep::Options, r.error()});
  // Releases the options on every return path; the session does not need them once it is created.
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> options_owner(
      options, [](OrtSessionOptions* o) { api()->ReleaseSessionOptions(o); });
  if (auto r = check(api()->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL)); !r)
    return std::unexpected(OpenError{OpenStep::Optimization, r.error()});

  OrtSession* raw = nullptr;
  if (auto r = check(api()->CreateSession(*env, model.c_str(), options, &raw)); !r)
    return std::unexpected(OpenError{OpenStep::Session, r.error()});
  Session session;
  // Ownership is taken before the queries below, so an early return also releases the session.
  session.session_.reset(raw);

  std::size_t input_count = 0, output_count = 0;
  if (auto r = check(api()->SessionGetInputCount(raw, &input_count)); !r)
    return std::unexpected(OpenError{OpenStep::Session, r.error()});
  if (auto r = check(api()->SessionGetOutputCount(raw, &output_count)); !r)
    return std::unexpected(OpenError{OpenStep::Session, r.error()});
  auto inputs = names<&OrtApi::SessionGetInputName>(raw, input_count);
  if (!inputs) return std::unexpected(OpenError{OpenStep::Session, inputs.error()});
  auto outputs = names<&OrtApi::SessionGetOutputName>(raw, output_count);
  if (!outputs) return std::unexpected(OpenError{OpenStep::Session, outputs.error()});
  // The stored copies let a run check the requested outputs without asking the runtime.
  session.inputs_ = std::move(*inputs);
  session.outputs_ = std::move(*outputs);
  return session;
}

std::expected<std::vector<Tensor>, std::string> Session::run(const std::string& input_name,
                                                             std::span<std::int64_t> values,
                                                             std::span<const std::int64_t> shape,
                                                             const std::vector<std::string>& output_names) {
  // Checked before anything is allocated. The input name is not compared here; a wrong one comes
  // back as an error from the runtime.
  for (const auto& name : output_names) {
    if (std::find(outputs_.begin(), outputs_.end(), name) == outputs_.end())
      return std::unexpected(fmt::format("у модели нет выхода {}", name));
  }

  OrtMemoryInfo* memory = nullptr;
  if (auto r = check(api()->CreateMemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault, &memory)); !r)
    return std::unexpected(r.error());
  std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> memory_owner(
      memory, [](OrtMemoryInfo* m) { api()->ReleaseMemoryInfo(m); });

  OrtValue* input = nullptr;
  // The tensor borrows the caller's buffer instead of copying it, so the values must stay in place
  // until the run returns. The shape must fit the buffer: {1, 128} needs 128 values, that is 1024
  // bytes.
  if (auto r = check(api()->CreateTensorWithDataAsOrtValue(memory, values.data(), values.size_bytes(), shape.data(),
                                                          shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &input));
      !r)
    return std::unexpected(r.error());
  std::unique_ptr<OrtValue, Tensor::Release> input_owner(input);

  const char* input_names[] = {input_name.c_str()};
  std::vector<const char*> wanted;
  for (const auto& name : output_names) wanted.push_back(name.c_str());
  // Null entries ask the runtime to allocate the outputs itself.
  std::vector<OrtValue*> results(output_names.size(), nullptr);
  auto ran = check(api()->Run(session_.get(), nullptr, input_names, &input, 1, wanted.data(), wanted.size(),
                              results.data()));

  // The results are taken over before the status is looked at, so whatever a failed run may have
  // filled in is released too.
  std::vector<Tensor> tensors(output_names.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    tensors[i].name_ = output_names[i];
    tensors[i].value_.reset(results[i]);
  }
  if (!ran) return std::unexpected(ran.error());

  for (auto& tensor : tensors) {
    // Stays 0 for a null value, so the single test below covers both a missing output and one that
    // is not a tensor.
    int is_tensor = 0;
    if (tensor.value_) {
      if (auto r = check(api()->IsTensor(tensor.value_.get(), &is_tensor)); !r) return std::unexpected(r.error());
    }
    if (!is_tensor) return std::unexpected(fmt::format("выход {} не тензор", tensor.name_));
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto r = check(api()->GetTensorTypeAndShape(tensor.value_.get(), &info)); !r) return std::unexpected(r.error());
    std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> info_owner(
        info, [](OrtTensorTypeAndShapeInfo* i) { api()->ReleaseTensorTypeAndShapeInfo(i); });
    std::size_t rank = 0;
    if (auto r = check(api()->GetTensorElementType(info, &tensor.type_)); !r) return std::unexpected(r.error());
    if (auto r = check(api()->GetDimensionsCount(info, &rank)); !r) return std::unexpected(r.error());
    // The runtime writes exactly this many dimensions, so the vector is sized first.
    tensor.shape_.resize(rank);
    if (auto r = check(api()->GetDimensions(info, tensor.shape_.data(), rank)); !r) return std::unexpected(r.error());
    // Shape {1, 7, 3} gives 21 elements and a scalar with no dimensions gives 1. A zero or
    // negative dimension makes the count 0, so the spans are then empty.
    std::size_t count = 1;
    for (auto dim : tensor.shape_) count *= dim > 0 ? static_cast<std::size_t>(dim) : 0;
    tensor.count_ = count;
  }
  return tensors;
}

}  // namespace talvane::onnx
