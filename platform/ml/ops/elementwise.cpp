// ADD and MUL: two operands of any rank broadcast against each other (one
// of them may be a constant), with a fused activation.

#include <algorithm>

#include "platform/ml/ops/operator.h"

namespace zol {
namespace ml {
namespace {

// Broadcasts right-aligned: the shorter shape is padded with leading 1s, and each axis must match
// or be 1 on one side. For example [1, 8, 8, 3] with [3] gives [1, 8, 8, 3], while [2, 3] with [4,
// 3] fails on the first axis.
bool infer_broadcast(const Node& n, const Shapes& shapes, std::vector<std::int64_t>* out, std::string* problem) {
  const std::vector<int>& a = shapes[n.input];
  const std::vector<int>& b = shapes[n.input2];
  const std::size_t rank = std::max(a.size(), b.size());
  out->assign(rank, 1);
  for (std::size_t i = 0; i < rank; ++i) {
    const std::int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    const std::int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    if (da != db && da != 1 && db != 1) {
      return fail(problem, "cannot broadcast " + shape_text(a) + " with " + shape_text(b));
    }
    (*out)[i] = std::max(da, db);
  }
  return true;
}

xnn_status define_add(const Definition& d, const Node& n) {
  // input2 may be a constant or an activation; value defines it in the subgraph on first use.
  return xnn_define_add2(d.subgraph, n.out_min, n.out_max, d.input, d.value(n.input2), d.output, 0);
}

xnn_status define_multiply(const Definition& d, const Node& n) {
  return xnn_define_multiply2(d.subgraph, n.out_min, n.out_max, d.input, d.value(n.input2), d.output, 0);
}

const NodeType kAddNode = {true, false, infer_broadcast, define_add};
const NodeType kMulNode = {true, false, infer_broadcast, define_multiply};

// activation_code: the fused activation of the operator's options, when it
// has them.
bool read_binary(Reader& r, const tfl::Operator& op, Node* node, const NodeType* type, int activation_code) {
  const auto* in = op.inputs();
  node->type = type;
  node->input = in->Get(0);
  node->input2 = in->Get(1);
  for (int operand : {node->input, node->input2}) {
    if (r.valid_index(operand) && r.graph().tensors[operand].constant) {
      if (!r.float_constant(operand, "operand", 0)) return false;
    } else if (!r.activation(operand, "operand")) {
      return false;
    }
  }
  // Reached only when both indices are valid, so the tensors can be indexed directly.
  if (r.graph().tensors[node->input].constant && r.graph().tensors[node->input2].constant) {
    return r.op_fail("has only constant operands");
  }
  return r.activation_range(activation_code, node);
}

bool read_add(Reader& r, const tfl::Operator& op, Node* node) {
  if (!r.arity(op.inputs(), op.outputs(), 2, 2)) return false;
  const auto* options = op.builtin_options_as_AddOptions();
  // Without options the activation code is 0, which the format defines as NONE.
  return read_binary(r, op, node, &kAddNode, options ? static_cast<int>(options->fused_activation_function()) : 0);
}

bool read_mul(Reader& r, const tfl::Operator& op, Node* node) {
  if (!r.arity(op.inputs(), op.outputs(), 2, 2)) return false;
  const auto* options = op.builtin_options_as_MulOptions();
  return read_binary(r, op, node, &kMulNode, options ? static_cast<int>(options->fused_activation_function()) : 0);
}

}  // namespace

extern const Operator kAddOperator = {kAdd, "ADD", read_add};
extern const Operator kMulOperator = {kMul, "MUL", read_mul};

}  // namespace ml
}  // namespace zol
