/*
 * Shared helpers of the network graph: a failure reporter, shape printing, and the per-axis output
 * size and padding of windowed and transposed operators.
 */
#include "platform/ml/graph.h"

#include <algorithm>

namespace zol {
namespace ml {

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

std::string shape_text(const std::vector<int>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

bool window_axis(bool same, std::int64_t in, std::int64_t kernel, std::int64_t stride, std::int64_t dilation,
                 Padding2D* axis) {
  // Example: in 10, kernel 3, stride 2, dilation 1. SAME gives out 5 and total padding 1 (before
  // 0, after 1); VALID gives out (10 - 3) / 2 + 1 = 4.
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

void transpose_axis(bool same, std::int64_t in, std::int64_t kernel, std::int64_t stride, Padding2D* axis) {
  // Example: in 5, kernel 3, stride 2. SAME gives out 10 with padding 0 before and 1 after; VALID
  // gives out 11. The adjustment is nonzero only when the stride exceeds the kernel.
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

}  // namespace ml
}  // namespace zol
