// Every operator the runtime knows, in one table. Each is defined in its
// own file of this folder; the entries without a read function are known
// by name only, so that a refusal names them.

#include "platform/ml/ops/operator.h"

namespace zol {
namespace ml {

extern const Operator kAddOperator, kAveragePool2DOperator, kConv2DOperator, kDepthwiseConv2DOperator,
    kDequantizeOperator, kLogisticOperator, kMulOperator, kReluOperator, kReluN1To1Operator, kRelu6Operator,
    kResizeBilinearOperator, kMeanOperator, kHardSwishOperator, kTransposeConvOperator;

namespace {

const Operator kConcatenation = {2, "CONCATENATION", nullptr};
const Operator kFullyConnected = {9, "FULLY_CONNECTED", nullptr};
const Operator kMaxPool2D = {17, "MAX_POOL_2D", nullptr};
const Operator kReshape = {22, "RESHAPE", nullptr};
const Operator kSoftmax = {25, "SOFTMAX", nullptr};
const Operator kTanh = {28, "TANH", nullptr};
const Operator kPad = {34, "PAD", nullptr};
const Operator kTranspose = {39, "TRANSPOSE", nullptr};
const Operator kSub = {41, "SUB", nullptr};
const Operator kDiv = {42, "DIV", nullptr};

const Operator* const kOperators[] = {
    &kAddOperator,
    &kAveragePool2DOperator,
    &kConv2DOperator,
    &kDepthwiseConv2DOperator,
    &kDequantizeOperator,
    &kLogisticOperator,
    &kMulOperator,
    &kReluOperator,
    &kReluN1To1Operator,
    &kRelu6Operator,
    &kResizeBilinearOperator,
    &kMeanOperator,
    &kHardSwishOperator,
    &kTransposeConvOperator,
    &kConcatenation,
    &kFullyConnected,
    &kMaxPool2D,
    &kReshape,
    &kSoftmax,
    &kTanh,
    &kPad,
    &kTranspose,
    &kSub,
    &kDiv,
};

}  // namespace

const Operator* find_operator(int builtin, const std::string& custom) {
  for (const Operator* op : kOperators) {
    if (op->builtin == builtin && (builtin != kCustom || custom == op->name)) return op;
  }
  return nullptr;
}

std::string builtin_name(int code) {
  if (code == kCustom) return "CUSTOM";
  for (const Operator* op : kOperators) {
    if (op->builtin == code) return op->name;
  }
  return "operator code " + std::to_string(code);
}

}  // namespace ml
}  // namespace zol
