#ifndef ZOL_ENGINE_FRAME_PIPELINE_H
#define ZOL_ENGINE_FRAME_PIPELINE_H

// The stages of VovadIvoro::Process, split so that the benchmarks can time
// the work around the network apart from the network itself.

#include <memory>
#include <string>

#include "platform/ml/ml.h"
#include "zol/engine.h"

namespace zol {
namespace engine {

enum class FrameStep {
  Refused,     // nothing written
  Reused,      // the mask holds the last run's mask
  RunNetwork,  // the frame is rotated into work_rgb; the network must run
};

// Geometry check, buffers, rotation, thumbnails and scheduler. W and H are
// the rotated frame's size.
FrameStep begin_frame(VovadIvoro& e, unsigned char* frame, int width, int height, int rotation, unsigned char* mask,
                      int& W, int& H);
// Fills the input tensor from work_rgb (landscape frames letterboxed).
void fill_model_input(VovadIvoro& e, int W, int H);
// The prediction's output array, or null when there is none to read.
std::shared_ptr<zol::ml::MLMultiArray> predict(VovadIvoro& e, std::string* error);
// The mask for a frame whose prediction failed.
void reuse_after_failure(VovadIvoro& e, const std::string& error, int W, int H, unsigned char* mask);
// From the foreground probabilities to the finished mask and edge band.
void finish_run(VovadIvoro& e, const float* foreground, int W, int H, unsigned char* mask);

}  // namespace engine
}  // namespace zol

#endif
