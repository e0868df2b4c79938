/*
 * Works out every tensor's shape for one input size by walking the graph's nodes in their stored
 * order. Constants keep their stored shapes, and the input is 1 x height x width x 3. Each node's
 * type computes its output from the shapes known so far, within per-dimension, per-tensor and
 * whole-network element bounds.
 */
#include "platform/ml/shapes.h"

#include <utility>

#include "platform/ml/ops/operator.h"

namespace zol {
namespace ml {

bool infer_shapes(const Graph& g, int height, int width, Shapes* shapes, std::string* error) {
  shapes->assign(g.tensors.size(), {});
  for (std::size_t i = 0; i < g.tensors.size(); ++i) {
    if (g.tensors[i].constant) (*shapes)[i] = g.tensors[i].shape;
  }
  (*shapes)[g.input] = {1, height, width, 3};
  // The running element count starts with the input: 480 x 640 gives 921600.
  std::int64_t total = std::int64_t(height) * width * 3;
  for (const Node& n : g.nodes) {
    // A tensor no earlier node has written still holds the empty shape from the assign above.
    const std::vector<int>& a = (*shapes)[n.input];
    auto op_fail = [&](const std::string& message) { return fail(error, n.label + ": " + message); };
    if (!n.type->elementwise && a.size() != 4) return op_fail("needs a 4-dimensional input, not " + shape_text(a));
    std::vector<std::int64_t> out;
    std::string problem;
    if (!n.type->infer(n, *shapes, &out, &problem)) return op_fail(problem);
    std::int64_t count = 1;
    std::vector<int> shape;
    for (std::int64_t d : out) {
      if (d < 1 || d > kMaxDim * kMaxResizeFactor) return op_fail("gives an impossible output size");
      count *= d;
      if (count > kMaxElements) return op_fail("gives an output too large to compute");
      shape.push_back(int(d));
    }
    total += count;
    if (total > kMaxTotalElements) return op_fail("needs more memory than a network may use");
    (*shapes)[n.output] = std::move(shape);
  }
  return true;
}

}  // namespace ml
}  // namespace zol
