// DEQUANTIZE of a constant float16 tensor: converted once while reading,
// so the runtime only ever sees float32 weights and no node is left.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ml/ops/operator.h"

namespace zol {
namespace ml {
namespace {

// Widens an IEEE half to a float bit by bit: exponent 0 is zero or subnormal, 31 is infinity or
// NaN with its mantissa kept, and other exponents are rebiased. For example 0x3C00 has exponent 15
// and mantissa 0, giving float exponent 127, which is 1.0f.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1fu;
  const std::uint32_t mantissa = h & 0x3ffu;
  if (exponent == 0) {
    // A subnormal half is its mantissa times 2^-24; the sign is applied afterwards, so 0x8000
    // yields -0.0f.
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

// Never sets node->type, so the reader keeps no node; the output is marked produced by calling
// result here instead.
bool read_dequantize(Reader& r, const tfl::Operator& op, Node*) {
  const auto* in = op.inputs();
  const auto* out = op.outputs();
  if (!r.arity(in, out, 1, 1)) return false;
  const int source = in->Get(0);
  const int target = out->Get(0);
  std::vector<TensorInfo>& tensors = r.graph().tensors;
  if (!r.valid_index(source) || !tensors[source].constant ||
      tensors[source].type != static_cast<int>(tfl::TensorType::FLOAT16)) {
    return r.op_fail("only constant float16 inputs are supported");
  }
  if (!r.result(target)) return false;
  TensorInfo& from = tensors[source];
  TensorInfo& to = tensors[target];
  // Equal shapes mean equal element counts, so values gets exactly one float per half.
  if (to.shape != from.shape) {
    return r.op_fail("output shape " + shape_text(to.shape) + " differs from the input " + shape_text(from.shape));
  }
  to.values.resize(from.halves.size());
  std::transform(from.halves.begin(), from.halves.end(), to.values.begin(), half_to_float);
  // Marked constant, the output passes later float_constant checks, but cannot serve as the
  // network output.
  to.constant = true;
  r.folded(target);
  return true;
}

}  // namespace

extern const Operator kDequantizeOperator = {kDequantize, "DEQUANTIZE", read_dequantize};

}  // namespace ml
}  // namespace zol
