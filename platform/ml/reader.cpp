/*
 * Turns a TensorFlow Lite flatbuffer into a Graph of tensors and nodes, refusing what it does not
 * support with a message in *error. parse checks the bytes and verifies the flatbuffer, then runs
 * read_tensors, read_io and read_operators in that order. Tensor info must exist before the input
 * and output are checked, and read_io seeds produced_, the tensors computed so far, with the
 * network input. Each operator's read function calls back into the checking helpers here, which
 * report through op_fail with label_ naming the current operator. Because an operand must already
 * be in produced_, operators must appear in data-flow order.
 */
#include "platform/ml/reader.h"

#include <algorithm>
#include <cstring>

#include "platform/ml/ops/operator.h"

namespace zol {
namespace ml {

bool read_graph(const std::uint8_t* data, std::size_t size, Graph* graph, std::string* error) {
  return Reader(data, size, graph, error).parse();
}

bool Reader::parse() {
  if (size_ == 0) return fail(error_, "the network file is empty");
  if (size_ > kMaxFileBytes) return fail(error_, "the network file is larger than 64 MB");
  // The identifier occupies bytes 4 to 7, so at least 8 bytes are needed before looking for it.
  if (size_ < 8 || !flatbuffers::BufferHasIdentifier(data_, tfl::ModelIdentifier())) {
    return fail(error_, "not a TensorFlow Lite network (no \"TFL3\" identifier)");
  }
  // Verification limits nesting depth to 64 and the table count to 1000000, and checks that
  // offsets stay inside the buffer, so the accessors used below read only within it.
  flatbuffers::Verifier verifier(data_, size_, 64, 1000000);
  if (!tfl::VerifyModelBuffer(verifier)) {
    return fail(error_, "the network file is malformed or truncated (flatbuffer verification failed)");
  }
  model_ = tfl::GetModel(data_);
  if (!model_->subgraphs() || model_->subgraphs()->size() == 0) return fail(error_, "the network has no subgraph");
  // Only the first subgraph is read; any others are ignored.
  subgraph_ = model_->subgraphs()->Get(0);
  if (!subgraph_->tensors() || subgraph_->tensors()->size() == 0) return fail(error_, "the network has no tensors");
  if (subgraph_->tensors()->size() > 1000000) return fail(error_, "the network has too many tensors");
  if (!subgraph_->operators() || subgraph_->operators()->size() == 0) {
    return fail(error_, "the network has no operators");
  }
  return read_tensors() && read_io() && read_operators();
}

bool Reader::read_tensors() {
  const auto* tensors = subgraph_->tensors();
  const auto* buffers = model_->buffers();
  const std::size_t buffer_count = buffers ? buffers->size() : 0;
  graph_.tensors.resize(tensors->size());
  for (flatbuffers::uoffset_t i = 0; i < tensors->size(); ++i) {
    const tfl::Tensor* tensor = tensors->Get(i);
    TensorInfo& info = graph_.tensors[i];
    info.name = tensor->name() ? tensor->name()->str() : "#" + std::to_string(i);
    info.type = static_cast<int>(tensor->type());
    // Starts at 1, so a tensor with no shape counts as one element.
    std::int64_t count = 1;
    if (tensor->shape()) {
      if (tensor->shape()->size() > 4) {
        return fail(error_, tensor_label(i) + " has rank " + std::to_string(tensor->shape()->size()) +
                                "; at most 4 is supported");
      }
      for (int dim : *tensor->shape()) {
        // Every dimension must be known and positive, so dynamic sizes such as -1 are refused.
        if (dim < 1 || dim > kMaxDim) {
          return fail(error_, tensor_label(i) + " has an impossible dimension " + std::to_string(dim));
        }
        info.shape.push_back(dim);
        count *= dim;
      }
    }
    if (count > kMaxElements) return fail(error_, tensor_label(i) + " is too large");
    const std::uint32_t buffer = tensor->buffer();
    // Buffer 0 is accepted even when the model has no buffer list at all.
    if (buffer >= buffer_count && buffer != 0) {
      return fail(error_, tensor_label(i) + " refers to buffer " + std::to_string(buffer) + " of " +
                              std::to_string(buffer_count));
    }
    if (buffer == 0) continue;  // buffer 0 is the empty sentinel
    const auto* bytes = buffers->Get(buffer)->data();
    // A buffer with no bytes leaves the tensor non-constant, to be computed by an operator.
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
    // The data must fill the shape exactly: float32 weights [32, 3, 3, 3] are 864 elements and
    // need 3456 bytes.
    const std::size_t needed = std::size_t(count) * element_size;
    if (bytes->size() != needed) {
      return fail(error_, tensor_label(i) + " has " + std::to_string(bytes->size()) + " bytes of data; its shape " +
                              shape_text(info.shape) + " needs " + std::to_string(needed));
    }
    info.constant = true;
    // float16 data is kept as raw halves for DEQUANTIZE to widen; int32 and float32 data go to
    // their own vectors.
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

bool Reader::read_io() {
  const auto* inputs = subgraph_->inputs();
  const auto* outputs = subgraph_->outputs();
  if (!inputs || inputs->size() != 1) return fail(error_, "the network must have exactly one input");
  if (!outputs || outputs->size() != 1) return fail(error_, "the network must have exactly one output");
  graph_.input = inputs->Get(0);
  graph_.output = outputs->Get(0);
  if (!valid_index(graph_.input)) return fail(error_, "the network input refers to a missing tensor");
  if (!valid_index(graph_.output)) return fail(error_, "the network output refers to a missing tensor");
  const TensorInfo& in = graph_.tensors[graph_.input];
  // The input must be a computed float32 [1, H, W, 3]; the output's last dimension may be 1 or 2.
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
  // Only the input counts as computed before any operator; constants are never in produced_ and
  // are told apart by their constant flag instead.
  produced_.assign(graph_.tensors.size(), false);
  produced_[graph_.input] = true;
  return true;
}

bool Reader::op_fail(const std::string& message) { return fail(error_, label_ + ": " + message); }

// Checks an operand that must already be computed: valid index, not constant, produced by an
// earlier operator, float32, and of the given rank unless rank is 0, which accepts any.
bool Reader::activation(int index, const char* role, std::size_t rank) {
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

bool Reader::float_constant(int index, const char* role, std::size_t rank) {
  if (!valid_index(index)) return op_fail(std::string("the ") + role + " tensor index is missing or out of range");
  const TensorInfo& t = graph_.tensors[index];
  // Needs values filled, which float32 data from the file and DEQUANTIZE outputs both have; a
  // float16 constant that was never dequantized fails here.
  if (!t.constant || t.type != static_cast<int>(tfl::TensorType::FLOAT32) || t.values.empty()) {
    return op_fail(std::string("the ") + role + " " + tensor_label(index) + " must be a float32 constant");
  }
  if (rank && t.shape.size() != rank) {
    return op_fail(std::string("the ") + role + " " + tensor_label(index) + " must have rank " +
                   std::to_string(rank) + ", not " + shape_text(t.shape));
  }
  return true;
}

bool Reader::int_constant(int index, const char* role, std::size_t count) {
  if (!valid_index(index)) return op_fail(std::string("the ") + role + " tensor index is missing or out of range");
  const TensorInfo& t = graph_.tensors[index];
  // The count is exact: MEAN axes and the RESIZE_BILINEAR size both need exactly two values.
  if (!t.constant || t.type != static_cast<int>(tfl::TensorType::INT32) || t.ints.size() != count) {
    return op_fail(std::string("the ") + role + " " + tensor_label(index) + " must be an int32 constant of " +
                   std::to_string(count) + " values");
  }
  return true;
}

// Marks a tensor as written. Refusing already-produced tensors keeps each tensor to a single
// writer and stops an operator from overwriting the network input, which is produced from the
// start.
bool Reader::result(int index) {
  if (!valid_index(index)) return op_fail("the output tensor index is missing or out of range");
  const TensorInfo& t = graph_.tensors[index];
  if (t.constant || produced_[index]) return op_fail(tensor_label(index) + " is written more than once");
  if (t.type != static_cast<int>(tfl::TensorType::FLOAT32)) return op_fail(tensor_label(index) + " is not float32");
  produced_[index] = true;
  return true;
}

// NONE leaves the node's range as it was, and RELU sets only the lower bound; any other code, such
// as TANH, is refused.
bool Reader::activation_range(int code, Node* node) {
  switch (static_cast<tfl::ActivationFunctionType>(code)) {
    case tfl::ActivationFunctionType::NONE: return true;
    case tfl::ActivationFunctionType::RELU: node->out_min = 0.0f; return true;
    case tfl::ActivationFunctionType::RELU_N1_TO_1: node->out_min = -1.0f; node->out_max = 1.0f; return true;
    case tfl::ActivationFunctionType::RELU6: node->out_min = 0.0f; node->out_max = 6.0f; return true;
    default: return op_fail("fused activation " + std::to_string(code) + " is not supported");
  }
}

// Width comes before height in the arguments. Both pairs are checked before any field is set, so
// the node is untouched on failure.
bool Reader::window_parameters(int stride_w, int stride_h, int dilation_w, int dilation_h, Node* node) {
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

// The input count must lie in [count_min, count_max], reported as, say, "expects 2-3 inputs, has
// 1"; a missing input list counts as zero inputs.
bool Reader::arity(const flatbuffers::Vector<int32_t>* inputs, const flatbuffers::Vector<int32_t>* outputs,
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

// Gives -1 when the list is absent or shorter than i + 1, which callers treat as an absent
// optional input.
int Reader::input_at(const flatbuffers::Vector<int32_t>* inputs, unsigned i) {
  return inputs && i < inputs->size() ? inputs->Get(i) : -1;
}

bool Reader::read_operators() {
  const auto* codes = model_->operator_codes();
  const auto* operators = subgraph_->operators();
  for (flatbuffers::uoffset_t i = 0; i < operators->size(); ++i) {
    const tfl::Operator* op = operators->Get(i);
    // label_ is set before any check of this operator, so every op_fail names it.
    label_ = "operator " + std::to_string(i);
    if (!codes || op->opcode_index() >= codes->size()) return op_fail("refers to a missing operator code");
    const tfl::OperatorCode* code = codes->Get(op->opcode_index());
    // The code may sit in either field depending on the writer; taking the larger picks the real
    // one when the other holds 0 or a smaller value.
    const int builtin = std::max<int>(code->deprecated_builtin_code(), code->builtin_code());
    std::string name = builtin_name(builtin);
    // Custom operators are labelled by their custom code, for example "operator 5 (custom
    // Convolution2DTransposeBias)".
    if (builtin == kCustom) name = "custom " + std::string(code->custom_code() ? code->custom_code()->c_str() : "?");
    label_ += " (" + name + ")";
    if (!read_operator(builtin, code, op)) return false;
  }
  // The output must come from an operator; a DEQUANTIZE result is produced but constant, so it
  // does not count.
  if (!produced_[graph_.output] || graph_.tensors[graph_.output].constant) {
    return fail(error_, "no operator computes the output " + tensor_label(graph_.output));
  }
  return true;
}
// The operator's own read function checks it and fills the node; the
// result it writes is checked here, once for all.
bool Reader::read_operator(int builtin, const tfl::OperatorCode* code, const tfl::Operator* op) {
  // Builtins pass an empty custom code, which find_operator ignores unless the code is kCustom.
  const std::string custom = code->custom_code() ? code->custom_code()->str() : std::string();
  const Operator* definition = find_operator(builtin, custom);
  // Operators known by name only have no read function and are refused here, with their name
  // already in the label.
  if (!definition || !definition->read) return op_fail("is not supported");
  Node node;
  node.label = label_;
  if (!definition->read(*this, *op, &node)) return false;
  // The output is then neither checked nor marked here; DEQUANTIZE marks its own through result.
  if (!node.type) return true;  // folded into a constant: nothing to run
  const int output = op->outputs()->Get(0);
  // Checked after reading, so an operator writing one of its own inputs fails here as a second
  // write.
  if (!result(output)) return false;
  node.output = output;
  // Nodes are appended in file order, which the produced_ checks make a valid execution order.
  graph_.nodes.push_back(std::move(node));
  return true;
}

}  // namespace ml
}  // namespace zol
