// What the benchmark programs share: the sample photo and the networks of the
// build tree.
#pragma once

#include <opencv2/core.hpp>

namespace zol_bench {

// The sample photo (astronaut.png) as B, G, R bytes; empty when it cannot be read.
cv::Mat load_sample_photo();

// The sample photo enlarged to size x size pixels (bilinear); empty when it
// cannot be read.
cv::Mat load_sample_scene(int size);

// Points the library at the build tree's networks unless ZOL_MODEL_DIR is set.
void use_build_models();

}  // namespace zol_bench
