// CONV_2D, DEPTHWISE_CONV_2D and the custom transposed convolution
// (Convolution2DTransposeBias): NHWC input, weights [O, H, W, I] ([1, H, W,
// O] for depthwise), an optional bias of O.

#include <cstring>

#include "platform/ml/ops/operator.h"

namespace zol {
namespace ml {
namespace {

// Declared ahead so the node types below can point at them, and so the bodies can compare a node's
// type with those addresses.
bool infer_convolution(const Node& n, const Shapes& shapes, std::vector<std::int64_t>* out, std::string* problem);
xnn_status define_convolution(const Definition& d, const Node& n);
bool infer_transpose(const Node& n, const Shapes& shapes, std::vector<std::int64_t>* out, std::string* problem);
xnn_status define_transpose(const Definition& d, const Node& n);

// The two node types have the same contents but must stay separate objects: infer_convolution and
// define_convolution tell ordinary from depthwise only by which address n.type holds.
const NodeType kConvolutionNode = {false, true, infer_convolution, define_convolution};
const NodeType kDepthwiseNode = {false, true, infer_convolution, define_convolution};
const NodeType kTransposeNode = {false, true, infer_transpose, define_transpose};

// Reads what the Conv2D and DepthwiseConv2D options share: padding (anything but SAME counts as
// VALID), strides, dilations and the fused activation. Missing options are an error, not a
// default.
template <typename Options>
bool read_options(Reader& r, const Options* options, const char* what, Node* node) {
  if (!options) return r.op_fail(std::string("has no ") + what + " options");
  node->same_padding = options->padding() == tfl::Padding::SAME;
  return r.window_parameters(options->stride_w(), options->stride_h(), options->dilation_w_factor(),
                             options->dilation_h_factor(), node) &&
         r.activation_range(static_cast<int>(options->fused_activation_function()), node);
}

bool read_convolution(Reader& r, const tfl::Operator& op, Node* node, bool depthwise) {
  const auto* in = op.inputs();
  if (!r.arity(in, op.outputs(), 2, 3)) return false;
  node->type = depthwise ? &kDepthwiseNode : &kConvolutionNode;
  node->input = in->Get(0);
  node->weights = in->Get(1);
  // The bias is optional: input_at gives -1 when the record lists only two inputs, and -1 then
  // means no bias in the functions below.
  node->bias = Reader::input_at(in, 2);
  if (!r.activation(node->input, "input", 4) || !r.float_constant(node->weights, "weights", 4)) return false;
  if (node->bias != -1 && !r.float_constant(node->bias, "bias", 1)) return false;
  const bool read = depthwise ? read_options(r, op.builtin_options_as_DepthwiseConv2DOptions(), "DepthwiseConv2D", node)
                              : read_options(r, op.builtin_options_as_Conv2DOptions(), "Conv2D", node);
  if (!read) return false;
  // The weights were checked to be rank 4 above, so indices 1 and 2 are the kernel height and
  // width in both layouts.
  const auto& w = r.graph().tensors[node->weights].shape;
  node->kernel_h = w[1];
  node->kernel_w = w[2];
  return true;
}

bool read_conv2d(Reader& r, const tfl::Operator& op, Node* node) { return read_convolution(r, op, node, false); }
bool read_depthwise(Reader& r, const tfl::Operator& op, Node* node) { return read_convolution(r, op, node, true); }

bool infer_convolution(const Node& n, const Shapes& shapes, std::vector<std::int64_t>* out, std::string* problem) {
  const std::vector<int>& a = shapes[n.input];
  const std::vector<int>& w = shapes[n.weights];
  const std::int64_t channels = a[3];
  std::int64_t out_channels = w[0];
  if (n.type == &kConvolutionNode && w[3] != channels) {
    return fail(problem, "weights " + shape_text(w) + " do not match the input " + shape_text(a));
  }
  if (n.type == &kDepthwiseNode) {
    out_channels = w[3];
    if (w[0] != 1 || out_channels % channels != 0) {
      return fail(problem, "depthwise weights " + shape_text(w) + " do not match the input " + shape_text(a));
    }
  }
  // A bias must have one value per output channel.
  if (n.bias != -1 && shapes[n.bias][0] != out_channels) {
    return fail(problem, "bias " + shape_text(shapes[n.bias]) + " does not match the weights " + shape_text(w));
  }
  Padding2D y, x;
  if (!window_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, n.dilation_h, &y) ||
      !window_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, n.dilation_w, &x)) {
    return fail(problem, "the input " + shape_text(a) + " is smaller than the kernel");
  }
  *out = {a[0], y.out, x.out, out_channels};
  return true;
}

// Padding is not stored in the node, so it is recomputed from the current input shape; XNNPACK
// takes it as top, right, bottom, left, hence the y/x order of the arguments.
xnn_status define_convolution(const Definition& d, const Node& n) {
  const std::vector<int>& a = d.shapes[n.input];
  const int out_channels = d.shapes[n.output][3];
  Padding2D y, x;
  window_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, n.dilation_h, &y);
  window_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, n.dilation_w, &x);
  // value defines the weights tensor in the subgraph on first use and returns its id.
  const std::uint32_t weights = d.value(n.weights);
  if (n.type == &kConvolutionNode) {
    return xnn_define_convolution_2d(d.subgraph, std::uint32_t(y.before), std::uint32_t(x.after),
                                     std::uint32_t(y.after), std::uint32_t(x.before), n.kernel_h, n.kernel_w,
                                     n.stride_h, n.stride_w, n.dilation_h, n.dilation_w, 1, std::size_t(a[3]),
                                     std::size_t(out_channels), n.out_min, n.out_max, d.input, weights, d.bias,
                                     d.output, 0);
  }
  // Depthwise takes a channel multiplier rather than an output count: output channels divided by
  // input channels, such as 64 / 32 = 2.
  return xnn_define_depthwise_convolution_2d(d.subgraph, std::uint32_t(y.before), std::uint32_t(x.after),
                                             std::uint32_t(y.after), std::uint32_t(x.before), n.kernel_h, n.kernel_w,
                                             n.stride_h, n.stride_w, n.dilation_h, n.dilation_w,
                                             std::uint32_t(out_channels / a[3]), std::size_t(a[3]), n.out_min,
                                             n.out_max, d.input, weights, d.bias, d.output, 0);
}

bool read_transpose(Reader& r, const tfl::Operator& op, Node* node) {
  const auto* in = op.inputs();
  // Transposed convolution always has a bias as its third input, so the arity is exactly three.
  if (!r.arity(in, op.outputs(), 3, 3)) return false;
  node->type = &kTransposeNode;
  node->input = in->Get(0);
  node->weights = in->Get(1);
  node->bias = in->Get(2);
  if (!r.activation(node->input, "input", 4) || !r.float_constant(node->weights, "weights", 4) ||
      !r.float_constant(node->bias, "bias", 1)) {
    return false;
  }
  // Options: three little-endian int32: padding (1 SAME, 2 VALID),
  // stride width, stride height.
  const auto* options = op.custom_options();
  // Exactly 12 bytes, so the copy below reads precisely the three words.
  if (!options || options->size() != 12) return r.op_fail("needs 12 bytes of options");
  std::int32_t words[3];
  std::memcpy(words, options->data(), sizeof words);
  // Only padding codes 1 and 2 are accepted; any other value is refused rather than treated as
  // VALID.
  if (words[0] != 1 && words[0] != 2) return r.op_fail("has an unknown padding " + std::to_string(words[0]));
  node->same_padding = words[0] == 1;
  // Stride width comes before height, matching window_parameters; dilation is fixed at 1.
  if (!r.window_parameters(words[1], words[2], 1, 1, node)) return false;
  const auto& w = r.graph().tensors[node->weights].shape;
  node->kernel_h = w[1];
  node->kernel_w = w[2];
  return true;
}

bool infer_transpose(const Node& n, const Shapes& shapes, std::vector<std::int64_t>* out, std::string* problem) {
  const std::vector<int>& a = shapes[n.input];
  const std::vector<int>& w = shapes[n.weights];
  if (w[3] != a[3] || shapes[n.bias][0] != w[0]) {
    return fail(problem, "weights " + shape_text(w) + " or bias do not match the input " + shape_text(a));
  }
  Padding2D y, x;
  transpose_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, &y);
  transpose_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, &x);
  *out = {a[0], y.out, x.out, w[0]};
  return true;
}

xnn_status define_transpose(const Definition& d, const Node& n) {
  const std::vector<int>& a = d.shapes[n.input];
  Padding2D y, x;
  transpose_axis(n.same_padding, a[1], n.kernel_h, n.stride_h, &y);
  transpose_axis(n.same_padding, a[2], n.kernel_w, n.stride_w, &x);
  // The two adjustments from transpose_axis follow the padding; the three 1s are dilation height,
  // dilation width and the group count, in XNNPACK's argument order.
  return xnn_define_deconvolution_2d(d.subgraph, std::uint32_t(y.before), std::uint32_t(x.after),
                                     std::uint32_t(y.after), std::uint32_t(x.before), std::uint32_t(y.adjustment),
                                     std::uint32_t(x.adjustment), n.kernel_h, n.kernel_w, n.stride_h, n.stride_w, 1,
                                     1, 1, std::size_t(a[3]), std::size_t(d.shapes[n.output][3]), n.out_min,
                                     n.out_max, d.input, d.value(n.weights), d.bias, d.output, 0);
}

}  // namespace

extern const Operator kConv2DOperator = {kConv2D, "CONV_2D", read_conv2d};
extern const Operator kDepthwiseConv2DOperator = {kDepthwiseConv2D, "DEPTHWISE_CONV_2D", read_depthwise};
extern const Operator kTransposeConvOperator = {kCustom, "Convolution2DTransposeBias", read_transpose};

}  // namespace ml
}  // namespace zol
