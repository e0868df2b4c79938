#ifndef ZOL_PLATFORM_ML_READER_H
#define ZOL_PLATFORM_ML_READER_H

// Reads a TensorFlow Lite file into a checked graph: the structure, every
// index, the constants' sizes, and each operator through its own read
// function (ops/). The checks operators share are public so that those
// functions use them; every fault is false with a message in the error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/graph.h"
#include "tflite_format_generated.h"

namespace zol {
namespace ml {

namespace tfl = zol::tflite;

// True with the whole file in *graph, or false with the reason in *error.
// Nothing in data is written.
bool read_graph(const std::uint8_t* data, std::size_t size, Graph* graph, std::string* error);

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, Graph* graph, std::string* error)
      : data_(data), size_(size), graph_(*graph), error_(error) {}

  bool parse();

  // For the operator being read; each false names the operator.
  bool op_fail(const std::string& message);
  // inputs: the operator's input list; count_min..count_max entries, the
  // entries past count_min may be -1 (absent). Exactly one output.
  bool arity(const flatbuffers::Vector<int32_t>* inputs, const flatbuffers::Vector<int32_t>* outputs,
             unsigned count_min, unsigned count_max);
  // Entry i of an input list, or -1 past its end.
  static int input_at(const flatbuffers::Vector<int32_t>* inputs, unsigned i);
  // A computed float32 tensor: the network input or an earlier result; of
  // the given rank unless 0.
  bool activation(int index, const char* role, std::size_t rank = 0);
  bool float_constant(int index, const char* role, std::size_t rank);
  bool int_constant(int index, const char* role, std::size_t count);
  // A float32 tensor this operator writes, written by nothing before.
  bool result(int index);
  // A result that became a constant while reading (its values are set):
  // later operators read it as a constant, not as something computed.
  void folded(int index) { produced_[index] = false; }
  // The output range of a fused activation.
  bool activation_range(int code, Node* node);
  bool window_parameters(int stride_w, int stride_h, int dilation_w, int dilation_h, Node* node);
  bool valid_index(int index) const { return index >= 0 && std::size_t(index) < graph_.tensors.size(); }
  std::string tensor_label(int index) const { return "tensor '" + graph_.tensors[index].name + "'"; }
  Graph& graph() { return graph_; }

 private:
  bool read_tensors();
  bool read_io();
  bool read_operators();
  bool read_operator(int builtin, const tfl::OperatorCode* code, const tfl::Operator* op);

  const std::uint8_t* data_;
  std::size_t size_;
  Graph& graph_;
  std::string* error_;
  const tfl::Model* model_ = nullptr;
  const tfl::SubGraph* subgraph_ = nullptr;
  std::vector<bool> produced_;
  std::string label_;
};

}  // namespace ml
}  // namespace zol

#endif
