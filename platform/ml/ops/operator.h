#ifndef ZOL_PLATFORM_ML_OPS_OPERATOR_H
#define ZOL_PLATFORM_ML_OPS_OPERATOR_H

// What an operator of the file format is to the runtime, in one place:
// an Operator says how the file's record is read and checked into a Node;
// the NodeType the node then carries says how its output shape follows from
// its inputs and how it is defined in the XNNPACK subgraph. Each operator
// lives in its own file of this folder; registry.cpp lists them all.
//
// Adding an operator: a file here with its Operator (and NodeType, unless
// it reuses one), and one line in registry.cpp.

#include <xnnpack.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ml/graph.h"
#include "platform/ml/reader.h"

namespace zol {
namespace ml {

// Operator numbers of the file format.
enum Builtin : int {
  kAdd = 0,
  kAveragePool2D = 1,
  kConv2D = 3,
  kDepthwiseConv2D = 4,
  kDequantize = 6,
  kLogistic = 14,
  kMul = 18,
  kRelu = 19,
  kReluN1To1 = 20,
  kRelu6 = 21,
  kResizeBilinear = 23,
  kCustom = 32,
  kMean = 40,
  kHardSwish = 117,
};

// What a node needs to define itself in the subgraph. value(i) is tensor
// i's id there, defined on first use; input, output and (for a biased
// type) bias are defined already, in that order before the node's others.
struct Definition {
  xnn_subgraph_t subgraph;
  const Shapes& shapes;
  std::function<std::uint32_t(int)> value;
  std::uint32_t input;
  std::uint32_t output;
  std::uint32_t bias;
};

struct NodeType {
  // Any rank, like its operands; otherwise a 4-D NHWC input is required
  // before infer is called.
  bool elementwise;
  // Defined with a bias: the file's, or zeros when it has none.
  bool biased;
  // The output shape from the shapes of the node's inputs, or false with
  // what does not fit in *problem.
  bool (*infer)(const Node& node, const Shapes& shapes, std::vector<std::int64_t>* out, std::string* problem);
  xnn_status (*define)(const Definition& d, const Node& node);
};

struct Operator {
  int builtin;       // the file format's operator number
  const char* name;  // as the format names it; for kCustom, the custom code
  // Checks the record and fills *node (its type, inputs and parameters;
  // the reader checks and sets the output). A node left without a type
  // was folded into constants and runs nothing. Null: known by name only.
  bool (*read)(Reader& reader, const tfl::Operator& op, Node* node);
};

// The operator for a builtin code (and, for kCustom, custom code), or null.
const Operator* find_operator(int builtin, const std::string& custom);
// "CONV_2D", or "operator code N" for a code this runtime does not know.
std::string builtin_name(int code);

}  // namespace ml
}  // namespace zol

#endif
