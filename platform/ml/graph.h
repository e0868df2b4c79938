#ifndef ZOL_PLATFORM_ML_GRAPH_H
#define ZOL_PLATFORM_ML_GRAPH_H

// A network as read from its file and checked: tensors and the nodes that
// compute them, in order. The reader (reader.h) makes it, shape inference
// (shapes.h) sizes it for an input size, and the runtime (network.h)
// compiles it. What each node does is its operator's (ops/operator.h).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zol {
namespace ml {

// Bounds that keep every size computation far from overflow and refuse
// files that could only be hostile.
constexpr std::size_t kMaxFileBytes = std::size_t(64) << 20;
constexpr std::int64_t kMaxDim = 1 << 16;
constexpr std::int64_t kMaxElements = std::int64_t(1) << 24;       // 64 MB of floats a tensor
constexpr std::int64_t kMaxTotalElements = std::int64_t(1) << 26;  // 256 MB for all of them
constexpr int kMaxSide = 8192;
constexpr int kMaxResizeFactor = 64;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct NodeType;

struct TensorInfo {
  std::string name;
  std::vector<int> shape;  // as stored in the file
  int type = 0;
  bool constant = false;
  std::vector<float> values;  // float32 constants, float16 ones once dequantized
  std::vector<std::uint16_t> halves;
  std::vector<std::int32_t> ints;
};

// One checked operation. Which fields mean something is up to its type.
struct Node {
  const NodeType* type = nullptr;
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

struct Graph {
  std::vector<TensorInfo> tensors;
  std::vector<Node> nodes;
  int input = -1;
  int output = -1;
  int stored_height = 0;
  int stored_width = 0;
};

// The shape of every tensor for one input size.
using Shapes = std::vector<std::vector<int>>;

// False, with the message in *error when error is not null.
bool fail(std::string* error, const std::string& message);

// "[1, 4, 4, 3]"
std::string shape_text(const std::vector<int>& shape);

struct Padding2D {
  std::int64_t out = 0, before = 0, after = 0, adjustment = 0;
};

// Output size and padding of a windowed operator along one axis, with the
// file format's SAME (output = ceil(in / stride), padding split with the
// smaller half first) and VALID rules. False when VALID and the input is
// smaller than the dilated kernel.
bool window_axis(bool same, std::int64_t in, std::int64_t kernel, std::int64_t stride, std::int64_t dilation,
                 Padding2D* axis);

// The transposed convolution: SAME gives in * stride, VALID adds what the
// kernel reaches beyond the last stride step.
void transpose_axis(bool same, std::int64_t in, std::int64_t kernel, std::int64_t stride, Padding2D* axis);

}  // namespace ml
}  // namespace zol

#endif
