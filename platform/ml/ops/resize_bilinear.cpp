// RESIZE_BILINEAR by a whole factor per axis, which it keeps at any input
// size.

#include "platform/ml/ops/operator.h"

namespace zol {
namespace ml {
namespace {

// Output height and width scale by the stored factors, so a different input size keeps the ratio:
// with factor 4, a 32x48 map becomes 128x192.
bool infer_resize(const Node& n, const Shapes& shapes, std::vector<std::int64_t>* out, std::string*) {
  const std::vector<int>& a = shapes[n.input];
  *out = {a[0], std::int64_t(a[1]) * n.factor_h, std::int64_t(a[2]) * n.factor_w, a[3]};
  return true;
}

xnn_status define_resize(const Definition& d, const Node& n) {
  // Takes the output height and width from the already inferred output shape, not from the file's
  // size tensor.
  return xnn_define_static_resize_bilinear_2d(d.subgraph, std::size_t(d.shapes[n.output][1]),
                                              std::size_t(d.shapes[n.output][2]), d.input, d.output, n.flags);
}

const NodeType kResizeNode = {false, false, infer_resize, define_resize};

bool read_resize(Reader& r, const tfl::Operator& op, Node* node) {
  const auto* in = op.inputs();
  if (!r.arity(in, op.outputs(), 2, 2)) return false;
  node->type = &kResizeNode;
  node->input = in->Get(0);
  if (!r.activation(node->input, "input", 4) || !r.int_constant(in->Get(1), "size", 2)) return false;
  const auto* options = op.builtin_options_as_ResizeBilinearOptions();
  const bool align_corners = options && options->align_corners();
  const bool half_pixel = options && options->half_pixel_centers();
  if (align_corners && half_pixel) return r.op_fail("cannot both align corners and use half-pixel centres");
  // Align-corners maps to XNNPACK's flag, half-pixel centres to no flag, and neither to the
  // TensorFlow legacy mode.
  node->flags = align_corners ? XNN_FLAG_ALIGN_CORNERS : half_pixel ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
  const auto& size = r.graph().tensors[in->Get(1)].ints;
  const auto& s = r.graph().tensors[node->input].shape;
  // size is [height, width]; the size < 1 check comes before the modulo, and input dimensions are
  // at least 1, so nothing divides by zero. For example a 64x64 input with size [256, 256] gives
  // factors 4 and 4, while [200, 256] is refused.
  if (size[0] < 1 || size[1] < 1 || size[0] % s[1] != 0 || size[1] % s[2] != 0 ||
      size[0] / s[1] > kMaxResizeFactor || size[1] / s[2] > kMaxResizeFactor) {
    return r.op_fail("output size " + std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                     " is not a whole multiple (at most " + std::to_string(kMaxResizeFactor) + ") of the input " +
                     std::to_string(s[1]) + "x" + std::to_string(s[2]));
  }
  node->factor_h = size[0] / s[1];
  node->factor_w = size[1] / s[2];
  return true;
}

}  // namespace

extern const Operator kResizeBilinearOperator = {kResizeBilinear, "RESIZE_BILINEAR", read_resize};

}  // namespace ml
}  // namespace zol
