#ifndef ZOL_PLATFORM_ML_SHAPES_H
#define ZOL_PLATFORM_ML_SHAPES_H

// The size of every tensor of a checked graph for one input size.

#include <string>

#include "platform/ml/graph.h"

namespace zol {
namespace ml {

// Fills *shapes for an input of height x width; constants keep their
// stored shapes. False, with the node and the reason in *error, when a node
// cannot take its inputs or a tensor would pass the size bounds.
bool infer_shapes(const Graph& graph, int height, int width, Shapes* shapes, std::string* error);

}  // namespace ml
}  // namespace zol

#endif
