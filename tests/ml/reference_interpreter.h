#ifndef ZOL_TESTS_ML_REFERENCE_INTERPRETER_H
#define ZOL_TESTS_ML_REFERENCE_INTERPRETER_H

// A plain, slow interpreter of the operators the runtime supports, written
// for clarity straight from the operators' definitions: NHWC tensors,
// double-precision sums, one loop nest per operator. It runs a network at the
// size stored in its file and is the yardstick for the runtime's results.

#include <cstdint>
#include <string>
#include <vector>

namespace zol {
namespace test {

struct RefTensor {
  std::vector<int> shape;
  std::vector<float> data;
};

// Runs the network on an NHWC input of the stored input shape (values as
// the network sees them). Returns the output tensor; throws
// std::runtime_error for anything it does not know.
RefTensor reference_run(const std::vector<std::uint8_t>& file, const std::vector<float>& input);

}  // namespace test
}  // namespace zol

#endif
