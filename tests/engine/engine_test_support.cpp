/*
 * Support code for the engine tests. ModelDirectory points ZOL_MODEL_DIR at a chosen directory for
 * its lifetime and puts the old value back afterwards. synthetic_bundle writes, once per process,
 * a temporary directory holding the two test networks. ReferencePipeline recomputes each stage of
 * a frame on its own, so tests can compare the engine byte for byte. It is built once per model
 * and then run frame by frame, and its value filter keeps history between runs.
 */
#include "engine_test_support.h"

#include <cstdlib>

#include "support/tflite_builder.h"

namespace engine_test {

// Records whether the variable existed at all, so the destructor can tell unset apart from set to
// an empty string.
ModelDirectory::ModelDirectory(const std::string& dir) {
  if (const char* previous = std::getenv("ZOL_MODEL_DIR")) {
    had_previous_ = true;
    previous_ = previous;
  }
  setenv("ZOL_MODEL_DIR", dir.c_str(), 1);
}

// Restores the saved value, or removes the variable if there was none, so later tests see the
// environment as it was.
ModelDirectory::~ModelDirectory() {
  if (had_previous_) {
    setenv("ZOL_MODEL_DIR", previous_.c_str(), 1);
  } else {
    unsetenv("ZOL_MODEL_DIR");
  }
}

// The static lambda runs on the first call only; every later call returns the same path without
// writing models again.
const std::string& synthetic_bundle() {
  static const std::string dir = [] {
    // Foreground by the red value alone: p = sigmoid(12.75 r - 6) with r
    // the red byte / 255, from 0.0025 at 0 to 0.9988 at 255 with every
    // step in between.
    const std::string root = zol::test::make_temp_dir("engine_bundle");
    for (const char* name : {"bokeh", "bokeh_small"}) {
      zol::test::write_pixel_logistic_model(root, name, 12.75f, 0.0f, 0.0f, -6.0f);
    }
    return root;
  }();
  return dir;
}

// Mode 0 gives a 224x384 input and any other mode 192x320; the thumbnail is a quarter on each
// side, e.g. 56x96 for mode 0.
ReferencePipeline::ReferencePipeline(int model_type) : model_type_(model_type) {
  input_width = model_type == 0 ? 224 : 192;
  input_height = model_type == 0 ? 384 : 320;
  thumb_width = input_width / 4;
  thumb_height = input_height / 4;
  zol::ml::MLModelConfiguration configuration;
  configuration.setInputSize(input_height, input_width);
  if (model_type == 0) {
    large_ = bokeh::initWithConfiguration(configuration);
    EXPECT_TRUE(large_);
  } else {
    small_ = bokeh_small::initWithConfiguration(configuration);
    EXPECT_TRUE(small_);
  }
  tensor_ = zol::ml::MLMultiArray::initWithShape({3, input_height, input_width},
                                                 zol::ml::MLMultiArrayDataType::Float32);
}

ReferencePipeline::Result ReferencePipeline::run(const Frame& frame, int rotation, bool size_changed) {
  Result r;
  // Rotation (the kernels are checked on their own).
  std::vector<unsigned char> work(frame.bytes.size());
  int W = frame.width, H = frame.height;
  zol::zol_rotate_rgbrgb<unsigned char>(const_cast<unsigned char*>(frame.bytes.data()), frame.width, frame.height, 3,
                                        rotation, work.data(), W, H);
  r.width = W;
  r.height = H;

  // Tensor: landscape frames keep their aspect in the top rows.
  const size_t plane = static_cast<size_t>(input_width) * input_height;
  float* t = tensor_->dataPointer();
  r.landscape = W > H;
  // Landscape content fills the full width and a truncated share of the height: 640x480 into 224
  // gives 0.35 * 480 = 168 rows. The rest of each plane stays zero.
  if (r.landscape) {
    content_width_ = input_width;
    const float quotient = static_cast<float>(input_width) / static_cast<float>(W);
    content_height_ = static_cast<int>(quotient * static_cast<float>(H));
    std::fill(t, t + 3 * plane, 0.0f);
    zol::zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>(work.data(), W, H, 3, t, content_width_,
                                                                  content_height_, 3, static_cast<int>(plane));
  } else {
    zol::zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>(work.data(), W, H, 3, t, input_width,
                                                                  input_height, 3, 0);
  }
  // Copied before prediction so the result holds exactly the input the network saw.
  r.tensor.assign(t, t + 3 * plane);
  r.content_width = content_width_;
  r.content_height = content_height_;

  // The test network's own answer for this tensor.
  std::shared_ptr<zol::ml::MLMultiArray> out;
  if (model_type_ == 0) {
    auto o = large_->predictionFromInputnode__0(tensor_);
    EXPECT_TRUE(o);
    if (o) out = o->MobileNetV3_Seg__Softmax__0;
  } else {
    auto o = small_->predictionFromInputnode__0(tensor_);
    EXPECT_TRUE(o);
    if (o) out = o->MobileNetV3_Seg__Softmax__0;
  }
  const size_t n = plane;
  // The output needs two planes of n values; the second plane, at offset n, is read as the
  // foreground score.
  if (!out || out->count() < 2 * n) {
    ADD_FAILURE() << "no prediction";
    return r;
  }
  const float* p = out->dataPointer() + n;
  std::vector<unsigned char> map(n);
  for (size_t i = 0; i < n; ++i) map[i] = static_cast<unsigned char>(static_cast<int>(p[i] * 255.0f));

  zol_image_gaussian_blur_raw_data(map.data(), input_width, input_height, input_width, 1, map.data(), input_width,
                                   input_height, input_width, 1, 0, 3, 1.0f);

  std::vector<float> smooth(n);
  for (size_t i = 0; i < n; ++i) smooth[i] = static_cast<float>(map[i]) / 255.0f;
  // The filter is made on the first run and then kept; a geometry change reinitialises it so
  // history from other frame sizes is dropped.
  if (!filter_) filter_ = std::make_unique<OneEuroFilter>(static_cast<int>(n), 3.0f, 1.0f, 2.0f, 1.0f);
  if (size_changed) filter_->initialize();
  filter_->filter(smooth.data());
  for (size_t i = 0; i < n; ++i) map[i] = static_cast<unsigned char>(static_cast<int>(smooth[i] * 255.0f));

  r.mask.resize(static_cast<size_t>(W) * H);
  // Landscape masks are scaled up from the content rows only, not from the zero rows below them.
  zol::zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(
      map.data(), r.landscape ? content_width_ : input_width, r.landscape ? content_height_ : input_height, 1,
      r.mask.data(), W, H, 1);
  for (auto& v : r.mask) v = tone(v);

  const size_t thumb = static_cast<size_t>(thumb_width) * thumb_height;
  std::vector<unsigned char> bin(thumb), dilated(thumb), eroded(thumb);
  zol::zol_resize_nearst_avx<unsigned char, unsigned char>(r.mask.data(), W, H, 1, bin.data(), thumb_width,
                                                           thumb_height, 1);
  for (auto& v : bin) v = v > 153 ? 255 : 0;
  mydilate(bin.data(), dilated.data(), thumb_width, thumb_height, 5);
  myenrode(bin.data(), eroded.data(), thumb_width, thumb_height, 5);
  r.edge_band.resize(thumb);
  // Dilation minus erosion of the binary thumbnail marks the band along the silhouette edge that
  // the scheduler tests treat as 255.
  for (size_t i = 0; i < thumb; ++i) r.edge_band[i] = static_cast<unsigned char>(dilated[i] - eroded[i]);
  return r;
}

}  // namespace engine_test
