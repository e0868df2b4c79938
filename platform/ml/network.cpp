#include "platform/ml/network.h"

#include <pthreadpool.h>
#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>

#include "platform/cpu_budget.h"
#include "tflite_format_generated.h"

namespace zol {
namespace ml {
namespace detail {

namespace tfl = zol::tflite;

// Bounds that keep every size computation far from overflow and refuse
// files that could only be hostile.
constexpr std::size_t kMaxFileBytes = std::size_t(64) << 20;
constexpr std::int64_t kMaxDim = 1 << 16;
constexpr std::int64_t kMaxElements = std::int64_t(1) << 24;       // 64 MB of floats a tensor
constexpr std::int64_t kMaxTotalElements = std::int64_t(1) << 26;  // 256 MB for all of them
constexpr int kMaxSide = 8192;
constexpr int kMaxResizeFactor = 64;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Operator numbers of the file format.
enum Builtin : int {
  kAdd = 0,
  kAveragePool2D = 1,
  kConv2D = 3,
  kDepthwiseConv2D = 4,
  kDequantize = 6,
  kLogistic = 14,
  kMul = 18,
  kRelu = 19,
  kReluN1To1 = 20,
  kRelu6 = 21,
  kResizeBilinear = 23,
  kCustom = 32,
  kMean = 40,
  kHardSwish = 117,
};

std::string builtin_name(int code) {
  switch (code) {
    case kAdd: return "ADD";
    case kAveragePool2D: return "AVERAGE_POOL_2D";
    case 2: return "CONCATENATION";
    case kConv2D: return "CONV_2D";
    case kDepthwiseConv2D: return "DEPTHWISE_CONV_2D";
    case kDequantize: return "DEQUANTIZE";
    case 9: return "FULLY_CONNECTED";
    case kLogistic: return "LOGISTIC";
    case 17: return "MAX_POOL_2D";
    case kMul: return "MUL";
    case kRelu: return "RELU";
    case kReluN1To1: return "RELU_N1_TO_1";
    case kRelu6: return "RELU6";
    case 22: return "RESHAPE";
    case kResizeBilinear: return "RESIZE_BILINEAR";
    case 25: return "SOFTMAX";
    case 28: return "TANH";
    case kCustom: return "CUSTOM";
    case 34: return "PAD";
    case 39: return "TRANSPOSE";
    case kMean: return "MEAN";
    case 41: return "SUB";
    case 42: return "DIV";
    case kHardSwish: return "HARD_SWISH";
    default: return "operator code " + std::to_string(code);
  }
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1fu;
  const std::uint32_t mantissa = h & 0x3ffu;
  if (exponent == 0) {
    const float magnitude = std::ldexp(float(mantissa), -24);  // zero or subnormal
    return sign ? -magnitude : magnitude;
  }
  std::uint32_t bits;
  if (exponent == 31) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);  // rebias 15 -> 127
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string shape_text(const std::vector<int>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

enum class Kind {
  Conv2D,
  DepthwiseConv2D,
  TransposeConv,
  Add,
  Mul,
  HardSwish,
  Sigmoid,
  Clamp,
  AveragePool,
  GlobalAveragePool,
  ResizeBilinear,
};

struct TensorInfo {
  std::string name;
  std::vector<int> shape;  // as stored in the file
  int type = 0;
  bool constant = false;
  std::vector<float> values;  // float32 constants, float16 ones once dequantized
  std::vector<std::uint16_t> halves;
  std::vector<std::int32_t> ints;
};

struct Node {
  Kind kind = Kind::Clamp;
  std::string label;  // "operator 12 (CONV_2D)"
  int input = -1;
  int input2 = -1;
  int weights = -1;
  int bias = -1;
  int output = -1;
  bool same_padding = false;
  int stride_h = 1, stride_w = 1;
  int kernel_h = 1, kernel_w = 1;
  int dilation_h = 1, dilation_w = 1;
  float out_min = -kInfinity, out_max = kInfinity;
  int factor_h = 1, factor_w = 1;
  std::uint32_t flags = 0;
};

struct Padding2D {
  std::int64_t out = 0, before = 0, after = 0, adjustment = 0;
};

// Output size and padding of a windowed operator along one axis, with the
// file format's SAME (output = ceil(in / stride), padding split with the
// smaller half first) and VALID rules.
bool window_axis(bool same, std::int64_t in, std::int64_t kernel, std::int64_t stride, std::int64_t dilation,
                 Padding2D* axis) {
  const std::int64_t effective = (kernel - 1) * dilation + 1;
  if (same) {
    axis->out = (in + stride - 1) / stride;
    const std::int64_t total = std::max<std::int64_t>((axis->out - 1) * stride + effective - in, 0);
    axis->before = total / 2;
    axis->after = total - axis->before;
    return true;
  }
  if (in < effective) return false;
  axis->out = (in - effective) / stride + 1;
  axis->before = axis->after = 0;
  return true;
}

// The transposed convolution: SAME gives in * stride, VALID adds what the
// kernel reaches beyond the last stride step.
void transpose_axis(bool same, std::int64_t in, std::int64_t kernel, std::int64_t stride, Padding2D* axis) {
  axis->adjustment = std::max<std::int64_t>(stride - kernel, 0);
  if (same) {
    axis->out = in * stride;
    const std::int64_t total = std::max<std::int64_t>(kernel - stride, 0);
    axis->before = total / 2;
    axis->after = total - axis->before;
  } else {
    axis->out = in * stride + std::max<std::int64_t>(kernel - stride, 0);
    axis->before = axis->after = 0;
  }
}

}  // namespace detail

using namespace detail;

struct Network::Graph {
  std::vector<TensorInfo> tensors;
  std::vector<Node> nodes;
  int input = -1;
  int output = -1;
  int stored_height = 0;
  int stored_width = 0;
};

// One compiled runtime and the pool it runs on (none: the calling thread).
struct Network::Runtime {
  pthreadpool_t pool = nullptr;
  xnn_runtime_t runtime = nullptr;
  int threads = 0;  // 0 while not built
  bool invoked = false;
  void reset() {
    if (runtime) xnn_delete_runtime(runtime);
    if (pool) pthreadpool_destroy(pool);
    runtime = nullptr;
    pool = nullptr;
    threads = 0;
    invoked = false;
  }
};

// The graph stays defined so that a runtime for another thread count can
// be compiled later; at most two runtimes live at once (one thread, and
// the last pool asked for), so switching between them costs nothing.
struct Network::Handles {
  xnn_subgraph_t subgraph = nullptr;
  Runtime single;
  Runtime pooled;
  Runtime* current = nullptr;
  ~Handles() {
    single.reset();
    pooled.reset();
    if (subgraph) xnn_delete_subgraph(subgraph);
  }
};

namespace {

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Reads and checks the flatbuffer into a graph of supported operations.
class Parser {
 public:
  Parser(const std::uint8_t* data, std::size_t size, Network::Graph* graph, std::string* error)
      : data_(data), size_(size), graph_(*graph), error_(error) {}

  bool parse() {
    if (size_ == 0) return fail(error_, "the network file is empty");
    if (size_ > kMaxFileBytes) return fail(error_, "the network file is larger than 64 MB");
    if (size_ < 8 || !flatbuffers::BufferHasIdentifier(data_, tfl::ModelIdentifier())) {
      return fail(error_, "not a TensorFlow Lite network (no \"TFL3\" identifier)");
    }
    flatbuffers::Verifier verifier(data_, size_, 64, 1000000);
    if (!tfl::VerifyModelBuffer(verifier)) {
      return fail(error_, "the network file is malformed or truncated (flatbuffer verification failed)");
    }
    model_ = tfl::GetModel(data_);
    if (!model_->subgraphs() || model_->subgraphs()->size() == 0) return fail(error_, "the network has no subgraph");
    subgraph_ = model_->subgraphs()->Get(0);
    if (!subgraph_->tensors() || subgraph_->tensors()->size() == 0) return fail(error_, "the network has no tensors");
    if (subgraph_->tensors()->size() > 1000000) return fail(error_, "the network has too many tensors");
    if (!subgraph_->operators() || subgraph_->operators()->size() == 0) {
      return fail(error_, "the network has no operators");
    }
    return read_tensors() && read_io() && read_operators();
  }

 private:
  std::string tensor_label(int index) const { return "tensor '" + graph_.tensors[index].name + "'"; }

  bool read_tensors() {
    const auto* tensors = subgraph_->tensors();
    const auto* buffers = model_->buffers();
    const std::size_t buffer_count = buffers ? buffers->size() : 0;
    graph_.tensors.resize(tensors->size());
    for (flatbuffers::uoffset_t i = 0; i < tensors->size(); ++i) {
      const tfl::Tensor* tensor = tensors->Get(i);
      TensorInfo& info = graph_.tensors[i];
      info.name = tensor->name() ? tensor->name()->str() : "#" + std::to_string(i);
      info.type = static_cast<int>(tensor->type());
      std::int64_t count = 1;
      if (tensor->shape()) {
        if (tensor->shape()->size() > 4) {
          return fail(error_, tensor_label(i) + " has rank " + std::to_string(tensor->shape()->size()) +
                                  "; at most 4 is supported");
        }
        for (int dim : *tensor->shape()) {
          if (dim < 1 || dim > kMaxDim) {
            return fail(error_, tensor_label(i) + " has an impossible dimension " + std::to_string(dim));
          }
          info.shape.push_back(dim);
          count *= dim;
        }
      }
      if (count > kMaxElements) return fail(error_, tensor_label(i) + " is too large");
      const std::uint32_t buffer = tensor->buffer();
      if (buffer >= buffer_count && buffer != 0) {
        return fail(error_, tensor_label(i) + " refers to buffer " + std::to_string(buffer) + " of " +
                                std::to_string(buffer_count));
      }
      if (buffer == 0) continue;  // buffer 0 is the empty sentinel
      const auto* bytes = buffers->Get(buffer)->data();
      if (!bytes || bytes->size() == 0) continue;
      std::size_t element_size = 0;
      switch (info.type) {
        case static_cast<int>(tfl::TensorType::FLOAT32): element_size = 4; break;
        case static_cast<int>(tfl::TensorType::FLOAT16): element_size = 2; break;
        case static_cast<int>(tfl::TensorType::INT32): element_size = 4; break;
        default:
          return fail(error_, tensor_label(i) + " holds constant data of unsupported type " +
                                  std::to_string(info.type));
      }
      const std::size_t needed = std::size_t(count) * element_size;
      if (bytes->size() != needed) {
        return fail(error_, tensor_label(i) + " has " + std::to_string(bytes->size()) + " bytes of data; its shape " +
                                shape_text(info.shape) + " needs " + std::to_string(needed));
      }
      info.constant = true;
      if (element_size == 2) {
        info.halves.resize(std::size_t(count));
        std::memcpy(info.halves.data(), bytes->data(), needed);
      } else if (info.type == static_cast<int>(tfl::TensorType::INT32)) {
        info.ints.resize(std::size_t(count));
        std::memcpy(info.ints.data(), bytes->data(), needed);
      } else {
        info.values.resize(std::size_t(count));
        std::memcpy(info.values.data(), bytes->data(), needed);
      }
    }
    return true;
  }

  bool valid_index(int index) const { return index >= 0 && std::size_t(index) < graph_.tensors.size(); }

  bool read_io() {
    const auto* inputs = subgraph_->inputs();
    const auto* outputs = subgraph_->outputs();
    if (!inputs || inputs->size() != 1) return fail(error_, "the network must have exactly one input");
    if (!outputs || outputs->size() != 1) return fail(error_, "the network must have exactly one output");
    graph_.input = inputs->Get(0);
    graph_.output = outputs->Get(0);
    if (!valid_index(graph_.input)) return fail(error_, "the network input refers to a missing tensor");
    if (!valid_index(graph_.output)) return fail(error_, "the network output refers to a missing tensor");
    const TensorInfo& in = graph_.tensors[graph_.input];
    if (in.constant || in.type != static_cast<int>(tfl::TensorType::FLOAT32) || in.shape.size() != 4 ||
        in.shape[0] != 1 || in.shape[3] != 3) {
      return fail(error_, "the input " + tensor_label(graph_.input) + " must be float32 [1, H, W, 3], not " +
                              shape_text(in.shape));
    }
    const TensorInfo& out = graph_.tensors[graph_.output];
    if (out.type != static_cast<int>(tfl::TensorType::FLOAT32) || out.shape.size() != 4 || out.shape[0] != 1 ||
        (out.shape[3] != 1 && out.shape[3] != 2)) {
      return fail(error_, "the output " + tensor_label(graph_.output) + " must be float32 [1, H, W, 1 or 2], not " +
                              shape_text(out.shape));
    }
    if (graph_.output == graph_.input) return fail(error_, "the network output is its input");
    graph_.stored_height = in.shape[1];
    graph_.stored_width = in.shape[2];
    produced_.assign(graph_.tensors.size(), false);
    produced_[graph_.input] = true;
    return true;
  }

  bool op_fail(const std::string& message) { return fail(error_, label_ + ": " + message); }

  // A computed float32 tensor: the network input or an earlier result.
  bool activation(int index, const char* role, std::size_t rank = 0) {
    if (!valid_index(index)) return op_fail(std::string("the ") + role + " tensor index is missing or out of range");
    const TensorInfo& t = graph_.tensors[index];
    if (t.constant) return op_fail(std::string("the ") + role + " " + tensor_label(index) + " must not be constant");
    if (!produced_[index]) {
      return op_fail(std::string("the ") + role + " " + tensor_label(index) + " is used before it is computed");
    }
    if (t.type != static_cast<int>(tfl::TensorType::FLOAT32)) {
      return op_fail(std::string("the ") + role + " " + tensor_label(index) + " is not float32");
    }
    if (rank && t.shape.size() != rank) {
      return op_fail(std::string("the ") + role + " " + tensor_label(index) + " must have rank " +
                     std::to_string(rank) + ", not " + shape_text(t.shape));
    }
    return true;
  }

  bool float_constant(int index, const char* role, std::size_t rank) {
    if (!valid_index(index)) return op_fail(std::string("the ") + role + " tensor index is missing or out of range");
    const TensorInfo& t = graph_.tensors[index];
    if (!t.constant || t.type != static_cast<int>(tfl::TensorType::FLOAT32) || t.values.empty()) {
      return op_fail(std::string("the ") + role + " " + tensor_label(index) + " must be a float32 constant");
    }
    if (rank && t.shape.size() != rank) {
      return op_fail(std::string("the ") + role + " " + tensor_label(index) + " must have rank " +
                     std::to_string(rank) + ", not " + shape_text(t.shape));
    }
    return true;
  }

  bool int_constant(int index, const char* role, std::size_t count) {
    if (!valid_index(index)) return op_fail(std::string("the ") + role + " tensor index is missing or out of range");
    const TensorInfo& t = graph_.tensors[index];
    if (!t.constant || t.type != static_cast<int>(tfl::TensorType::INT32) || t.ints.size() != count) {
      return op_fail(std::string("the ") + role + " " + tensor_label(index) + " must be an int32 constant of " +
                     std::to_string(count) + " values");
    }
    return true;
  }

  bool result(int index) {
    if (!valid_index(index)) return op_fail("the output tensor index is missing or out of range");
    const TensorInfo& t = graph_.tensors[index];
    if (t.constant || produced_[index]) return op_fail(tensor_label(index) + " is written more than once");
    if (t.type != static_cast<int>(tfl::TensorType::FLOAT32)) return op_fail(tensor_label(index) + " is not float32");
    produced_[index] = true;
    return true;
  }

  bool activation_range(int code, Node* node) {
    switch (static_cast<tfl::ActivationFunctionType>(code)) {
      case tfl::ActivationFunctionType::NONE: return true;
      case tfl::ActivationFunctionType::RELU: node->out_min = 0.0f; return true;
      case tfl::ActivationFunctionType::RELU_N1_TO_1: node->out_min = -1.0f; node->out_max = 1.0f; return true;
      case tfl::ActivationFunctionType::RELU6: node->out_min = 0.0f; node->out_max = 6.0f; return true;
      default: return op_fail("fused activation " + std::to_string(code) + " is not supported");
    }
  }

  bool window_parameters(int stride_w, int stride_h, int dilation_w, int dilation_h, Node* node) {
    if (stride_w < 1 || stride_h < 1 || stride_w > kMaxDim || stride_h > kMaxDim) {
      return op_fail("impossible stride " + std::to_string(stride_h) + "x" + std::to_string(stride_w));
    }
    if (dilation_w < 1 || dilation_h < 1 || dilation_w > kMaxDim || dilation_h > kMaxDim) {
      return op_fail("impossible dilation " + std::to_string(dilation_h) + "x" + std::to_string(dilation_w));
    }
    node->stride_h = stride_h;
    node->stride_w = stride_w;
    node->dilation_h = dilation_h;
    node->dilation_w = dilation_w;
    return true;
  }

  // inputs: the operator's input list; count_min..count_max entries, the
  // entries past count_min may be -1 (absent).
  bool arity(const flatbuffers::Vector<int32_t>* inputs, const flatbuffers::Vector<int32_t>* outputs,
             unsigned count_min, unsigned count_max) {
    const unsigned n = inputs ? inputs->size() : 0;
    if (n < count_min || n > count_max) {
      return op_fail("expects " + std::to_string(count_min) +
                     (count_max != count_min ? "-" + std::to_string(count_max) : std::string()) + " inputs, has " +
                     std::to_string(n));
    }
    if (!outputs || outputs->size() != 1) return op_fail("must have exactly one output");
    return true;
  }

  static int input_at(const flatbuffers::Vector<int32_t>* inputs, unsigned i) {
    return inputs && i < inputs->size() ? inputs->Get(i) : -1;
  }

  bool read_operators() {
    const auto* codes = model_->operator_codes();
    const auto* operators = subgraph_->operators();
    for (flatbuffers::uoffset_t i = 0; i < operators->size(); ++i) {
      const tfl::Operator* op = operators->Get(i);
      label_ = "operator " + std::to_string(i);
      if (!codes || op->opcode_index() >= codes->size()) return op_fail("refers to a missing operator code");
      const tfl::OperatorCode* code = codes->Get(op->opcode_index());
      const int builtin = std::max<int>(code->deprecated_builtin_code(), code->builtin_code());
      std::string name = builtin_name(builtin);
      if (builtin == kCustom) name = "custom " + std::string(code->custom_code() ? code->custom_code()->c_str() : "?");
      label_ += " (" + name + ")";
      if (!read_operator(builtin, code, op)) return false;
    }
    if (!produced_[graph_.output] || graph_.tensors[graph_.output].constant) {
      return fail(error_, "no operator computes the output " + tensor_label(graph_.output));
    }
    return true;
  }

  bool read_operator(int builtin, const tfl::OperatorCode* code, const tfl::Operator* op) {
    const auto* in = op->inputs();
    const auto* out = op->outputs();
    Node node;
    node.label = label_;
    switch (builtin) {
      case kDequantize: {
        if (!arity(in, out, 1, 1)) return false;
        const int source = in->Get(0);
        const int target = out->Get(0);
        if (!valid_index(source) || !graph_.tensors[source].constant ||
            graph_.tensors[source].type != static_cast<int>(tfl::TensorType::FLOAT16)) {
          return op_fail("only constant float16 inputs are supported");
        }
        if (!result(target)) return false;
        TensorInfo& from = graph_.tensors[source];
        TensorInfo& to = graph_.tensors[target];
        if (to.shape != from.shape) {
          return op_fail("output shape " + shape_text(to.shape) + " differs from the input " + shape_text(from.shape));
        }
        // Converted once here; the runtime only ever sees float32 weights.
        to.values.resize(from.halves.size());
        std::transform(from.halves.begin(), from.halves.end(), to.values.begin(), half_to_float);
        to.constant = true;
        produced_[target] = false;
        return true;
      }
      case kConv2D:
      case kDepthwiseConv2D: {
        if (!arity(in, out, 2, 3)) return false;
        node.kind = builtin == kConv2D ? Kind::Conv2D : Kind::DepthwiseConv2D;
        node.input = in->Get(0);
        node.weights = in->Get(1);
        node.bias = input_at(in, 2);
        if (!activation(node.input, "input", 4) || !float_constant(node.weights, "weights", 4)) return false;
        if (node.bias != -1 && !float_constant(node.bias, "bias", 1)) return false;
        if (builtin == kConv2D) {
          const auto* options = op->builtin_options_as_Conv2DOptions();
          if (!options) return op_fail("has no Conv2D options");
          node.same_padding = options->padding() == tfl::Padding::SAME;
          if (!window_parameters(options->stride_w(), options->stride_h(), options->dilation_w_factor(),
                                 options->dilation_h_factor(), &node) ||
              !activation_range(static_cast<int>(options->fused_activation_function()), &node)) {
            return false;
          }
        } else {
          const auto* options = op->builtin_options_as_DepthwiseConv2DOptions();
          if (!options) return op_fail("has no DepthwiseConv2D options");
          node.same_padding = options->padding() == tfl::Padding::SAME;
          if (!window_parameters(options->stride_w(), options->stride_h(), options->dilation_w_factor(),
                                 options->dilation_h_factor(), &node) ||
              !activation_range(static_cast<int>(options->fused_activation_function()), &node)) {
            return false;
          }
        }
        const auto& w = graph_.tensors[node.weights].shape;
        node.kernel_h = w[1];
        node.kernel_w = w[2];
        break;
      }
      case kCustom: {
        const std::string custom = code->custom_code() ? code->custom_code()->str() : std::string();
        if (custom != "Convolution2DTransposeBias") return op_fail("is not supported");
        if (!arity(in, out, 3, 3)) return false;
        node.kind = Kind::TransposeConv;
        node.input = in->Get(0);
        node.weights = in->Get(1);
        node.bias = in->Get(2);
        if (!activation(node.input, "input", 4) || !float_constant(node.weights, "weights", 4) ||
            !float_constant(node.bias, "bias", 1)) {
          return false;
        }
        // Options: three little-endian int32: padding (1 SAME, 2 VALID),
        // stride width, stride height.
        const auto* options = op->custom_options();
        if (!options || options->size() != 12) return op_fail("needs 12 bytes of options");
        std::int32_t words[3];
        std::memcpy(words, options->data(), sizeof words);
        if (words[0] != 1 && words[0] != 2) return op_fail("has an unknown padding " + std::to_string(words[0]));
        node.same_padding = words[0] == 1;
        if (!window_parameters(words[1], words[2], 1, 1, &node)) return false;
        const auto& w = graph_.tensors[node.weights].shape;
        node.kernel_h = w[1];
        node.kernel_w = w[2];
        break;
      }
      case kAdd:
      case kMul: {
        if (!arity(in, out, 2, 2)) return false;
        node.kind = builtin == kAdd ? Kind::Add : Kind::Mul;
        node.input = in->Get(0);
        node.input2 = in->Get(1);
        for (int operand : {node.input, node.input2}) {
          if (valid_index(operand) && graph_.tensors[operand].constant) {
            if (!float_constant(operand, "operand", 0)) return false;
          } else if (!activation(operand, "operand")) {
            return false;
          }
        }
        if (graph_.tensors[node.input].constant && graph_.tensors[node.input2].constant) {
          return op_fail("has only constant operands");
        }
        int activation_code = 0;
        if (builtin == kAdd) {
          if (const auto* options = op->builtin_options_as_AddOptions()) {
            activation_code = static_cast<int>(options->fused_activation_function());
          }
        } else if (const auto* options = op->builtin_options_as_MulOptions()) {
          activation_code = static_cast<int>(options->fused_activation_function());
        }
        if (!activation_range(activation_code, &node)) return false;
        break;
      }
      case kHardSwish:
      case kLogistic:
      case kRelu:
      case kRelu6:
      case kReluN1To1: {
        if (!arity(in, out, 1, 1)) return false;
        node.input = in->Get(0);
        if (!activation(node.input, "input")) return false;
        node.kind = builtin == kHardSwish ? Kind::HardSwish : builtin == kLogistic ? Kind::Sigmoid : Kind::Clamp;
        if (builtin == kRelu) node.out_min = 0.0f;
        if (builtin == kRelu6) node.out_min = 0.0f, node.out_max = 6.0f;
        if (builtin == kReluN1To1) node.out_min = -1.0f, node.out_max = 1.0f;
        break;
      }
      case kAveragePool2D: {
        if (!arity(in, out, 1, 1)) return false;
        node.input = in->Get(0);
        if (!activation(node.input, "input", 4)) return false;
        const auto* options = op->builtin_options_as_Pool2DOptions();
        if (!options) return op_fail("has no Pool2D options");
        node.same_padding = options->padding() == tfl::Padding::SAME;
        if (!window_parameters(options->stride_w(), options->stride_h(), 1, 1, &node) ||
            !activation_range(static_cast<int>(options->fused_activation_function()), &node)) {
          return false;
        }
        if (options->filter_width() < 1 || options->filter_height() < 1 || options->filter_width() > kMaxDim ||
            options->filter_height() > kMaxDim) {
          return op_fail("impossible window " + std::to_string(options->filter_height()) + "x" +
                         std::to_string(options->filter_width()));
        }
        node.kernel_h = options->filter_height();
        node.kernel_w = options->filter_width();
        // A window over the whole stored map averages the whole map at any
        // input size.
        const auto& s = graph_.tensors[node.input].shape;
        node.kind = node.kernel_h == s[1] && node.kernel_w == s[2] ? Kind::GlobalAveragePool : Kind::AveragePool;
        break;
      }
      case kMean: {
        if (!arity(in, out, 2, 2)) return false;
        node.input = in->Get(0);
        if (!activation(node.input, "input", 4) || !int_constant(in->Get(1), "axes", 2)) return false;
        const auto& axes = graph_.tensors[in->Get(1)].ints;
        const auto* options = op->builtin_options_as_ReducerOptions();
        if (!((axes[0] == 1 && axes[1] == 2) || (axes[0] == 2 && axes[1] == 1)) || !options || !options->keep_dims()) {
          return op_fail("only the mean over height and width with kept dimensions is supported");
        }
        node.kind = Kind::GlobalAveragePool;
        break;
      }
      case kResizeBilinear: {
        if (!arity(in, out, 2, 2)) return false;
        node.kind = Kind::ResizeBilinear;
        node.input = in->Get(0);
        if (!activation(node.input, "input", 4) || !int_constant(in->Get(1), "size", 2)) return false;
        const auto* options = op->builtin_options_as_ResizeBilinearOptions();
        const bool align_corners = options && options->align_corners();
        const bool half_pixel = options && options->half_pixel_centers();
        if (align_corners && half_pixel) return op_fail("cannot both align corners and use half-pixel centres");
        node.flags = align_corners ? XNN_FLAG_ALIGN_CORNERS : half_pixel ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
        // The resize keeps its factor at any input size.
        const auto& size = graph_.tensors[in->Get(1)].ints;
        const auto& s = graph_.tensors[node.input].shape;
        if (size[0] < 1 || size[1] < 1 || size[0] % s[1] != 0 || size[1] % s[2] != 0 ||
            size[0] / s[1] > kMaxResizeFactor || size[1] / s[2] > kMaxResizeFactor) {
          return op_fail("output size " + std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                         " is not a whole multiple (at most " + std::to_string(kMaxResizeFactor) + ") of the input " +
                         std::to_string(s[1]) + "x" + std::to_string(s[2]));
        }
        node.factor_h = size[0] / s[1];
        node.factor_w = size[1] / s[2];
        break;
      }
      default:
        return op_fail("is not supported");
    }
    if (!result(out->Get(0))) return false;
    node.output = out->Get(0);
    graph_.nodes.push_back(std::move(node));
    return true;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  Network::Graph& graph_;
  std::string* error_;
  const tfl::Model* model_ = nullptr;
  const tfl::SubGraph* subgraph_ = nullptr;
  std::vector<bool> produced_;
  std::string label_;
};

// Shapes of every tensor for an input of height x width. Constants keep
// their stored shapes.
bool infer_shapes(const Network::Graph& g, int height, int width, std::vector<std::vector<int>>* shapes,
                  std::string* error) {
  shapes->assign(g.tensors.size(), {});
  for (std::size_t i = 0; i < g.tensors.size(); ++i) {
    if (g.tensors[i].constant) (*shapes)[i] = g.tensors[i].shape;
  }
  (*shapes)[g.input] = {1, height, width, 3};
  std::int64_t total = std::int64_t(height) * width * 3;
  for (const Node& n : g.nodes) {
    const std::vector<int>& a = (*shapes)[n.input];
    auto op_fail = [&](const std::string& message) { return fail(error, n.label + ": " + message); };
    const bool elementwise = n.kind == Kind::Add || n.kind == Kind::Mul || n.kind == Kind::HardSwish ||
                             n.kind == Kind::Sigmoid || n.kind == Kind::Clamp;
    if (!elementwise && a.size() != 4) return op_fail("needs a 4-dimensional input, not " + shape_text(a));
    std::vector<std::int64_t> out;
    switch (n.kind) {
      case Kind::Conv2D:
      case Kind::DepthwiseConv2D: {
        const std::vector<int>& w = (*shapes)[n.weights];
        const std::int64_t channels = a[3];
        std::int64_t out_channels = w[0];
        if (n.kind == Kind::Conv2D && w[3] != channels) {
          return op_fail("weights " + shape_text(w) + " do not match the input " + shape_text(a));
        }
        if (n.kind == Kind::DepthwiseConv2D) {
          out_channels = w[3];
          if (w[0] != 1 || out_channels % channels != 0) {
            return op_fail("depthwise weights " + shape_text(w) + " do not match the input " + shape_text(a));
          }
        }
        if (n.bias != -1 && (*shapes)[n.bias][0] != out_channels) {
          return op_fail("bias " + shape_text((*shapes)[n.bias]) + " does not match the weights " + shape_text(w));
        }
        Padding2D y, x;
        if (!window_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, n.dilation_h, &y) ||
            !window_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, n.dilation_w, &x)) {
          return op_fail("the input " + shape_text(a) + " is smaller than the kernel");
        }
        out = {a[0], y.out, x.out, out_channels};
        break;
      }
      case Kind::TransposeConv: {
        const std::vector<int>& w = (*shapes)[n.weights];
        if (w[3] != a[3] || (*shapes)[n.bias][0] != w[0]) {
          return op_fail("weights " + shape_text(w) + " or bias do not match the input " + shape_text(a));
        }
        Padding2D y, x;
        transpose_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, &y);
        transpose_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, &x);
        out = {a[0], y.out, x.out, w[0]};
        break;
      }
      case Kind::Add:
      case Kind::Mul: {
        const std::vector<int>& b = (*shapes)[n.input2];
        const std::size_t rank = std::max(a.size(), b.size());
        out.assign(rank, 1);
        for (std::size_t i = 0; i < rank; ++i) {
          const std::int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
          const std::int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
          if (da != db && da != 1 && db != 1) {
            return op_fail("cannot broadcast " + shape_text(a) + " with " + shape_text(b));
          }
          out[i] = std::max(da, db);
        }
        break;
      }
      case Kind::HardSwish:
      case Kind::Sigmoid:
      case Kind::Clamp:
        out.assign(a.begin(), a.end());
        break;
      case Kind::AveragePool: {
        Padding2D y, x;
        if (!window_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, 1, &y) ||
            !window_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, 1, &x)) {
          return op_fail("the input " + shape_text(a) + " is smaller than the window");
        }
        out = {a[0], y.out, x.out, a[3]};
        break;
      }
      case Kind::GlobalAveragePool:
        out = {a[0], 1, 1, a[3]};
        break;
      case Kind::ResizeBilinear:
        out = {a[0], std::int64_t(a[1]) * n.factor_h, std::int64_t(a[2]) * n.factor_w, a[3]};
        break;
    }
    std::int64_t count = 1;
    std::vector<int> shape;
    for (std::int64_t d : out) {
      if (d < 1 || d > kMaxDim * kMaxResizeFactor) return op_fail("gives an impossible output size");
      count *= d;
      if (count > kMaxElements) return op_fail("gives an output too large to compute");
      shape.push_back(int(d));
    }
    total += count;
    if (total > kMaxTotalElements) return op_fail("needs more memory than a network may use");
    (*shapes)[n.output] = std::move(shape);
  }
  return true;
}

std::once_flag g_xnnpack_once;
xnn_status g_xnnpack_status = xnn_status_uninitialized;

}  // namespace

std::unique_ptr<Network> Network::load(const std::string& path, const Options& options, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    fail(error, "cannot open " + path);
    return nullptr;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0 || std::uint64_t(size) > kMaxFileBytes) {
    fail(error, path + ": the network file is unreadable or larger than 64 MB");
    return nullptr;
  }
  file.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) {
    fail(error, "cannot read " + path);
    return nullptr;
  }
  std::string reason;
  auto network = loadFromMemory(bytes.data(), bytes.size(), options, &reason);
  if (!network) fail(error, path + ": " + reason);
  return network;
}

std::unique_ptr<Network> Network::loadFromMemory(const std::uint8_t* data, std::size_t size, const Options& options,
                                                 std::string* error) {
  if (options.height < 0 || options.width < 0 || options.height > kMaxSide || options.width > kMaxSide ||
      (options.height == 0) != (options.width == 0)) {
    fail(error, "impossible input size " + std::to_string(options.height) + "x" + std::to_string(options.width));
    return nullptr;
  }
  Graph graph;
  if (!Parser(data, size, &graph, error).parse()) return nullptr;

  // The operators must reproduce every stored shape at the stored size;
  // only then are they trusted at another size.
  std::vector<std::vector<int>> shapes;
  if (!infer_shapes(graph, graph.stored_height, graph.stored_width, &shapes, error)) return nullptr;
  for (const Node& n : graph.nodes) {
    if (shapes[n.output] != graph.tensors[n.output].shape) {
      fail(error, n.label + ": the file gives " + shape_text(graph.tensors[n.output].shape) + " for tensor '" +
                      graph.tensors[n.output].name + "' but the operator computes " + shape_text(shapes[n.output]));
      return nullptr;
    }
  }
  std::unique_ptr<Network> network(new Network());
  if (!network->build(graph, options, error)) return nullptr;
  return network;
}

bool Network::build(const Graph& graph, const Options& options, std::string* error) {
  const int height = options.height ? options.height : graph.stored_height;
  const int width = options.width ? options.width : graph.stored_width;
  std::vector<std::vector<int>> shapes;
  if (!infer_shapes(graph, height, width, &shapes, error)) {
    if (error) *error = "at input size " + std::to_string(width) + "x" + std::to_string(height) + ": " + *error;
    return false;
  }
  const std::vector<int>& out_shape = shapes[graph.output];
  input_height_ = height;
  input_width_ = width;
  output_height_ = out_shape[1];
  output_width_ = out_shape[2];
  output_channels_ = out_shape[3];

  std::call_once(g_xnnpack_once, [] { g_xnnpack_status = xnn_initialize(nullptr); });
  if (g_xnnpack_status != xnn_status_success) {
    return fail(error, "XNNPACK cannot run here (status " + std::to_string(int(g_xnnpack_status)) + ")");
  }

  handles_.reset(new Handles());
  if (xnn_create_subgraph(2, 0, &handles_->subgraph) != xnn_status_success) {
    return fail(error, "cannot create a graph");
  }
  xnn_subgraph_t subgraph = handles_->subgraph;

  // The runtime reads the weights from here for as long as it lives.
  for (const TensorInfo& t : graph.tensors) constants_.push_back(t.values);

  std::vector<std::uint32_t> ids(graph.tensors.size(), XNN_INVALID_VALUE_ID);
  bool value_ok = true;
  auto value = [&](int index) -> std::uint32_t {
    if (ids[index] != XNN_INVALID_VALUE_ID) return ids[index];
    std::vector<std::size_t> dims(shapes[index].begin(), shapes[index].end());
    const void* data = graph.tensors[index].constant ? constants_[index].data() : nullptr;
    std::uint32_t external = XNN_INVALID_VALUE_ID;
    std::uint32_t flags = 0;
    if (index == graph.input) external = 0, flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
    if (index == graph.output) external = 1, flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
    if (xnn_define_tensor_value(subgraph, xnn_datatype_fp32, dims.size(), dims.data(), data, external, flags,
                                &ids[index]) != xnn_status_success) {
      value_ok = false;
    }
    return ids[index];
  };

  for (const Node& n : graph.nodes) {
    const std::vector<int>& a = shapes[n.input];
    xnn_status status = xnn_status_success;
    std::uint32_t bias = XNN_INVALID_VALUE_ID;
    if (n.kind == Kind::Conv2D || n.kind == Kind::DepthwiseConv2D || n.kind == Kind::TransposeConv) {
      const std::size_t out_channels = std::size_t(shapes[n.output][3]);
      if (n.bias != -1) {
        bias = value(n.bias);
      } else {
        constants_.emplace_back(out_channels, 0.0f);
        const std::size_t dims[1] = {out_channels};
        if (xnn_define_tensor_value(subgraph, xnn_datatype_fp32, 1, dims, constants_.back().data(),
                                    XNN_INVALID_VALUE_ID, 0, &bias) != xnn_status_success) {
          value_ok = false;
        }
      }
    }
    const std::uint32_t input = value(n.input);
    const std::uint32_t output = value(n.output);
    switch (n.kind) {
      case Kind::Conv2D:
      case Kind::DepthwiseConv2D: {
        Padding2D y, x;
        window_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, n.dilation_h, &y);
        window_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, n.dilation_w, &x);
        const std::uint32_t weights = value(n.weights);
        if (n.kind == Kind::Conv2D) {
          status = xnn_define_convolution_2d(
              subgraph, std::uint32_t(y.before), std::uint32_t(x.after), std::uint32_t(y.after),
              std::uint32_t(x.before), n.kernel_h, n.kernel_w, n.stride_h, n.stride_w, n.dilation_h, n.dilation_w, 1,
              std::size_t(a[3]), std::size_t(shapes[n.output][3]), n.out_min, n.out_max, input, weights, bias,
              output, 0);
        } else {
          status = xnn_define_depthwise_convolution_2d(
              subgraph, std::uint32_t(y.before), std::uint32_t(x.after), std::uint32_t(y.after),
              std::uint32_t(x.before), n.kernel_h, n.kernel_w, n.stride_h, n.stride_w, n.dilation_h, n.dilation_w,
              std::uint32_t(shapes[n.output][3] / a[3]), std::size_t(a[3]), n.out_min, n.out_max, input, weights,
              bias, output, 0);
        }
        break;
      }
      case Kind::TransposeConv: {
        Padding2D y, x;
        transpose_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, &y);
        transpose_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, &x);
        status = xnn_define_deconvolution_2d(
            subgraph, std::uint32_t(y.before), std::uint32_t(x.after), std::uint32_t(y.after),
            std::uint32_t(x.before), std::uint32_t(y.adjustment), std::uint32_t(x.adjustment), n.kernel_h,
            n.kernel_w, n.stride_h, n.stride_w, 1, 1, 1, std::size_t(a[3]), std::size_t(shapes[n.output][3]),
            n.out_min, n.out_max, input, value(n.weights), bias, output, 0);
        break;
      }
      case Kind::Add:
        status = xnn_define_add2(subgraph, n.out_min, n.out_max, input, value(n.input2), output, 0);
        break;
      case Kind::Mul:
        status = xnn_define_multiply2(subgraph, n.out_min, n.out_max, input, value(n.input2), output, 0);
        break;
      case Kind::HardSwish:
        status = xnn_define_hardswish(subgraph, input, output, 0);
        break;
      case Kind::Sigmoid:
        status = xnn_define_sigmoid(subgraph, input, output, 0);
        break;
      case Kind::Clamp:
        status = xnn_define_clamp(subgraph, n.out_min, n.out_max, input, output, 0);
        break;
      case Kind::AveragePool: {
        Padding2D y, x;
        window_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, 1, &y);
        window_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, 1, &x);
        status = xnn_define_average_pooling_2d(subgraph, std::uint32_t(y.before), std::uint32_t(x.after),
                                               std::uint32_t(y.after), std::uint32_t(x.before), n.kernel_h,
                                               n.kernel_w, n.stride_h, n.stride_w, n.out_min, n.out_max, input,
                                               output, 0);
        break;
      }
      case Kind::GlobalAveragePool:
        status = xnn_define_global_average_pooling_2d(subgraph, n.out_min, n.out_max, input, output, 0);
        break;
      case Kind::ResizeBilinear:
        status = xnn_define_static_resize_bilinear_2d(subgraph, std::size_t(shapes[n.output][1]),
                                                      std::size_t(shapes[n.output][2]), input, output, n.flags);
        break;
    }
    if (!value_ok) return fail(error, n.label + ": XNNPACK refused one of its tensors");
    if (status != xnn_status_success) {
      return fail(error, n.label + ": XNNPACK refused the operator (status " + std::to_string(int(status)) + ")");
    }
  }

  input_.assign(std::size_t(height) * std::size_t(width) * 3, 0.0f);
  if (output_channels_ == 2) output_nhwc_.assign(std::size_t(output_height_) * std::size_t(output_width_) * 2, 0.0f);
  if (!useThreads(options.threads ? zol::platform::usable_cpu_count() : 1, error)) return false;
  return true;
}

Network::~Network() = default;

int Network::threadCount() const { return handles_ && handles_->current ? handles_->current->threads : 1; }

bool Network::useThreads(int threads, std::string* error) {
  if (threads < 1) return fail(error, "a network needs at least one thread");
  Handles& h = *handles_;
  Runtime& slot = threads == 1 ? h.single : h.pooled;
  if (slot.threads != threads) {
    // Built aside first: a failure leaves the kept runtimes as they were.
    Runtime fresh;
    if (threads > 1) {
      fresh.pool = pthreadpool_create(std::size_t(threads));
      if (!fresh.pool) return fail(error, "cannot create a pool of " + std::to_string(threads) + " threads");
    }
    fresh.threads = threads;
    // Workers sleep once a prediction ends instead of spinning until the
    // next one: the host's own threads get the cores between frames.
    const xnn_status status = xnn_create_runtime_v2(h.subgraph, fresh.pool, XNN_FLAG_YIELD_WORKERS, &fresh.runtime);
    if (status != xnn_status_success) {
      fresh.reset();
      return fail(error, "XNNPACK cannot build the runtime (status " + std::to_string(int(status)) + ")");
    }
    if (planes_ && !setupRuntime(fresh, error)) {
      fresh.reset();
      return false;
    }
    slot.reset();
    slot = fresh;
  }
  h.current = &slot;
  return true;
}

bool Network::setupRuntime(Runtime& slot, std::string* error) {
  const std::size_t n = std::size_t(output_height_) * std::size_t(output_width_);
  float* raw = output_channels_ == 1 ? planes_ + n : output_nhwc_.data();
  const xnn_external_value values[2] = {{0, input_.data()}, {1, raw}};
  const xnn_status status = xnn_setup_runtime(slot.runtime, 2, values);
  if (status != xnn_status_success) {
    return fail(error, "XNNPACK cannot bind the buffers (status " + std::to_string(int(status)) + ")");
  }
  return true;
}

bool Network::bindOutput(float* planes, std::string* error) {
  planes_ = planes;
  for (Runtime* slot : {&handles_->single, &handles_->pooled}) {
    if (slot->runtime && !setupRuntime(*slot, error)) {
      planes_ = nullptr;
      return false;
    }
  }
  return true;
}

void Network::prepareInput(const float* planes) {
  // Planar [3, H, W] bytes as floats -> interleaved NHWC in 0..1, the
  // network's own input range.
  constexpr float kScale = 1.0f / 255.0f;
  const std::size_t n = std::size_t(input_height_) * std::size_t(input_width_);
  const float* r = planes;
  const float* g = planes + n;
  const float* b = planes + 2 * n;
  float* out = input_.data();
  for (std::size_t i = 0; i < n; ++i) {
    out[3 * i] = r[i] * kScale;
    out[3 * i + 1] = g[i] * kScale;
    out[3 * i + 2] = b[i] * kScale;
  }
}

bool Network::invoke() {
  Runtime* runtime = handles_->current;
  if (!planes_ || !runtime) return false;
  runtime->invoked = true;
  return xnn_invoke_runtime(runtime->runtime) == xnn_status_success;
}

bool Network::isCold() const { return handles_->current && !handles_->current->invoked; }

void Network::finishOutput() {
  const std::size_t n = std::size_t(output_height_) * std::size_t(output_width_);
  if (output_channels_ == 1) {
    const float* p = planes_ + n;
    for (std::size_t i = 0; i < n; ++i) planes_[i] = 1.0f - p[i];
  } else {
    const float* raw = output_nhwc_.data();
    for (std::size_t i = 0; i < n; ++i) {
      planes_[i] = raw[2 * i];
      planes_[n + i] = raw[2 * i + 1];
    }
  }
}

}  // namespace ml
}  // namespace zol
