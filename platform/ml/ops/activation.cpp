// One-input element-wise functions: HARD_SWISH, LOGISTIC, and the RELU
// family as clamps to a range.

#include "platform/ml/ops/operator.h"

namespace zol {
namespace ml {
namespace {

// Element-wise output keeps the input's shape and rank exactly, so nothing can fail here and
// problem is unused.
bool infer_same(const Node& n, const Shapes& shapes, std::vector<std::int64_t>* out, std::string*) {
  out->assign(shapes[n.input].begin(), shapes[n.input].end());
  return true;
}

xnn_status define_hardswish(const Definition& d, const Node&) {
  return xnn_define_hardswish(d.subgraph, d.input, d.output, 0);
}

xnn_status define_sigmoid(const Definition& d, const Node&) {
  return xnn_define_sigmoid(d.subgraph, d.input, d.output, 0);
}

// One clamp node type serves RELU, RELU6 and RELU_N1_TO_1; the bounds come from the node, set by
// read_unary.
xnn_status define_clamp(const Definition& d, const Node& n) {
  return xnn_define_clamp(d.subgraph, n.out_min, n.out_max, d.input, d.output, 0);
}

// These node types are elementwise and unbiased, so any input rank is allowed and no bias is
// defined.
const NodeType kHardSwishNode = {true, false, infer_same, define_hardswish};
const NodeType kSigmoidNode = {true, false, infer_same, define_sigmoid};
const NodeType kClampNode = {true, false, infer_same, define_clamp};

// Shared reader for the one-input operators: exactly one input and one output, the input a
// computed float32 tensor of any rank, since activation is called without a rank. out_min and
// out_max matter only to the clamp node; hard-swish and sigmoid get an unbounded range that their
// define functions never read.
bool read_unary(Reader& r, const tfl::Operator& op, Node* node, const NodeType* type, float out_min,
                float out_max) {
  if (!r.arity(op.inputs(), op.outputs(), 1, 1)) return false;
  node->input = op.inputs()->Get(0);
  if (!r.activation(node->input, "input")) return false;
  node->type = type;
  node->out_min = out_min;
  node->out_max = out_max;
  return true;
}

bool read_hardswish(Reader& r, const tfl::Operator& op, Node* node) {
  return read_unary(r, op, node, &kHardSwishNode, -kInfinity, kInfinity);
}
bool read_logistic(Reader& r, const tfl::Operator& op, Node* node) {
  return read_unary(r, op, node, &kSigmoidNode, -kInfinity, kInfinity);
}
bool read_relu(Reader& r, const tfl::Operator& op, Node* node) {
  // RELU is a clamp to [0, infinity): for example -2 becomes 0 and 7 stays 7.
  return read_unary(r, op, node, &kClampNode, 0.0f, kInfinity);
}
bool read_relu6(Reader& r, const tfl::Operator& op, Node* node) {
  return read_unary(r, op, node, &kClampNode, 0.0f, 6.0f);
}
bool read_relu_n1_to_1(Reader& r, const tfl::Operator& op, Node* node) {
  return read_unary(r, op, node, &kClampNode, -1.0f, 1.0f);
}

}  // namespace

extern const Operator kHardSwishOperator = {kHardSwish, "HARD_SWISH", read_hardswish};
extern const Operator kLogisticOperator = {kLogistic, "LOGISTIC", read_logistic};
extern const Operator kReluOperator = {kRelu, "RELU", read_relu};
extern const Operator kRelu6Operator = {kRelu6, "RELU6", read_relu6};
extern const Operator kReluN1To1Operator = {kReluN1To1, "RELU_N1_TO_1", read_relu_n1_to_1};

}  // namespace ml
}  // namespace zol
