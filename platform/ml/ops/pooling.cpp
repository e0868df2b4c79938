// AVERAGE_POOL_2D, and MEAN over height and width: a window over the whole
// map becomes a global average, which stays one at any input size.

#include "platform/ml/ops/operator.h"

namespace zol {
namespace ml {
namespace {

// Window over height and width with dilation 1; channels pass through unchanged. Fails when
// window_axis cannot fit the window into the input.
bool infer_average(const Node& n, const Shapes& shapes, std::vector<std::int64_t>* out, std::string* problem) {
  const std::vector<int>& a = shapes[n.input];
  Padding2D y, x;
  if (!window_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, 1, &y) ||
      !window_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, 1, &x)) {
    return fail(problem, "the input " + shape_text(a) + " is smaller than the window");
  }
  *out = {a[0], y.out, x.out, a[3]};
  return true;
}

// Padding is recomputed from the current input shape and passed as top, right, bottom, left.
xnn_status define_average(const Definition& d, const Node& n) {
  const std::vector<int>& a = d.shapes[n.input];
  Padding2D y, x;
  window_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, 1, &y);
  window_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, 1, &x);
  return xnn_define_average_pooling_2d(d.subgraph, std::uint32_t(y.before), std::uint32_t(x.after),
                                       std::uint32_t(y.after), std::uint32_t(x.before), n.kernel_h, n.kernel_w,
                                       n.stride_h, n.stride_w, n.out_min, n.out_max, d.input, d.output, 0);
}

// A global average collapses height and width to 1 whatever the input size, so it cannot fail.
bool infer_global(const Node& n, const Shapes& shapes, std::vector<std::int64_t>* out, std::string*) {
  const std::vector<int>& a = shapes[n.input];
  *out = {a[0], 1, 1, a[3]};
  return true;
}

xnn_status define_global(const Definition& d, const Node& n) {
  return xnn_define_global_average_pooling_2d(d.subgraph, n.out_min, n.out_max, d.input, d.output, 0);
}

const NodeType kAverageNode = {false, false, infer_average, define_average};
const NodeType kGlobalAverageNode = {false, false, infer_global, define_global};

// The input must be a computed rank-4 float32 tensor. Stride and activation are checked before the
// window size, so an error names the first bad field in that order.
bool read_average_pool(Reader& r, const tfl::Operator& op, Node* node) {
  if (!r.arity(op.inputs(), op.outputs(), 1, 1)) return false;
  node->input = op.inputs()->Get(0);
  if (!r.activation(node->input, "input", 4)) return false;
  const auto* options = op.builtin_options_as_Pool2DOptions();
  if (!options) return r.op_fail("has no Pool2D options");
  node->same_padding = options->padding() == tfl::Padding::SAME;
  if (!r.window_parameters(options->stride_w(), options->stride_h(), 1, 1, node) ||
      !r.activation_range(static_cast<int>(options->fused_activation_function()), node)) {
    return false;
  }
  // Each window side must lie in [1, kMaxDim].
  if (options->filter_width() < 1 || options->filter_height() < 1 || options->filter_width() > kMaxDim ||
      options->filter_height() > kMaxDim) {
    return r.op_fail("impossible window " + std::to_string(options->filter_height()) + "x" +
                     std::to_string(options->filter_width()));
  }
  node->kernel_h = options->filter_height();
  node->kernel_w = options->filter_width();
  const auto& s = r.graph().tensors[node->input].shape;
  // A window equal to the input's height and width becomes a global average, for example a 7x7
  // window over a [1, 7, 7, 1280] input. Any other window stays an ordinary average pool whose
  // output depends on padding and stride.
  node->type = node->kernel_h == s[1] && node->kernel_w == s[2] ? &kGlobalAverageNode : &kAverageNode;
  return true;
}

// MEAN is accepted only in the one form equal to global pooling: the axes are a two-value int32
// constant naming height (1) and width (2) in either order, with keep_dims set so the result is
// [N, 1, 1, C].
bool read_mean(Reader& r, const tfl::Operator& op, Node* node) {
  const auto* in = op.inputs();
  if (!r.arity(in, op.outputs(), 2, 2)) return false;
  node->input = in->Get(0);
  if (!r.activation(node->input, "input", 4) || !r.int_constant(in->Get(1), "axes", 2)) return false;
  const auto& axes = r.graph().tensors[in->Get(1)].ints;
  const auto* options = op.builtin_options_as_ReducerOptions();
  // Missing ReducerOptions count as keep_dims false and are refused.
  if (!((axes[0] == 1 && axes[1] == 2) || (axes[0] == 2 && axes[1] == 1)) || !options || !options->keep_dims()) {
    return r.op_fail("only the mean over height and width with kept dimensions is supported");
  }
  node->type = &kGlobalAverageNode;
  return true;
}

}  // namespace

extern const Operator kAveragePool2DOperator = {kAveragePool2D, "AVERAGE_POOL_2D", read_average_pool};
extern const Operator kMeanOperator = {kMean, "MEAN", read_mean};

}  // namespace ml
}  // namespace zol
