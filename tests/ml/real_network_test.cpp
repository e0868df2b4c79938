// The real segmentation network: the runtime against the reference
// interpreter at the stored size, and the general network against the
// landscape one on the sample photos.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "platform/ml/network.h"
#include "reference_interpreter.h"
#include "support/png_file.h"
#include "support/tflite_builder.h"

namespace zol {
namespace test {
namespace {

const std::string kGeneral = std::string(ZOL_TEST_MODEL_DIR) + "/bokeh.mlmodelc/model.tflite";
const std::string kLandscape = std::string(ZOL_TEST_MODEL_DIR) + "/selfie_segmentation_landscape.tflite";

// A photo's region [x0, x0 + w) x [y0, y0 + h) stretched into planar
// [3, height, width] 0..255 floats, nearest neighbour.
std::vector<float> stretch(const RgbImage& image, int x0, int y0, int w, int h, int height, int width) {
  std::vector<float> planes(3 * std::size_t(height) * width);
  const std::size_t n = std::size_t(height) * width;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* px =
          &image.rgb[(std::size_t(y0 + y * h / height) * image.width + std::size_t(x0 + x * w / width)) * 3];
      for (int c = 0; c < 3; ++c) planes[c * n + std::size_t(y) * width + x] = px[c];
    }
  }
  return planes;
}

struct Mask {
  int height = 0, width = 0;
  std::vector<float> p;
};

Mask run(const std::string& path, const std::vector<float>& planes, int height, int width,
         std::vector<float>* runtime_input = nullptr) {
  ml::Network::Options options;
  options.height = height;
  options.width = width;
  std::string error;
  auto network = ml::Network::load(path, options, &error);
  EXPECT_TRUE(network) << error;
  if (!network) return {};
  const std::size_t n = std::size_t(network->outputHeight()) * network->outputWidth();
  std::vector<float> output(2 * n);
  EXPECT_TRUE(network->bindOutput(output.data(), &error)) << error;
  network->prepareInput(planes.data());
  EXPECT_TRUE(network->invoke());
  network->finishOutput();
  if (runtime_input) {
    runtime_input->assign(network->runtimeInput(),
                          network->runtimeInput() + 3 * std::size_t(network->inputHeight()) * network->inputWidth());
  }
  return {network->outputHeight(), network->outputWidth(), std::vector<float>(output.begin() + n, output.end())};
}

TEST(RealNetwork, MatchesTheReferenceAtTheStoredSize) {
  // The general network (whole-map AVERAGE_POOL_2D, 256x256) and the
  // landscape one (MEAN, 256x144) on the photo stretched to their inputs.
  const RgbImage image = read_png_rgb(std::string(ZOL_TEST_SAMPLE_DIR) + "/astronaut.png");
  const struct {
    const std::string& path;
    int height, width;
  } networks[] = {{kGeneral, 256, 256}, {kLandscape, 144, 256}};
  for (const auto& net : networks) {
    SCOPED_TRACE(net.path);
    const std::vector<float> planes = stretch(image, 0, 0, image.width, image.height, net.height, net.width);
    std::vector<float> nhwc;
    const Mask mask = run(net.path, planes, 0, 0, &nhwc);
    ASSERT_EQ(mask.p.size(), std::size_t(net.height) * net.width);
    const RefTensor ref = reference_run(read_file(net.path), nhwc);
    ASSERT_EQ(ref.shape, (std::vector<int>{1, net.height, net.width, 1}));
    float worst = 0;
    for (std::size_t i = 0; i < mask.p.size(); ++i) worst = std::max(worst, std::fabs(mask.p[i] - ref.data[i]));
    std::printf("runtime vs reference at %dx%d: max |diff| %.3g\n", net.width, net.height, double(worst));
    EXPECT_LE(worst, 1e-4f);
  }
}

TEST(RealNetwork, GeneralAgainstLandscapeNetwork) {
  // Figures for the choice of network: both run on the same stretched
  // portrait crops at the engine's two sizes.
  struct Photo {
    const char* file;
    int x0, w;  // portrait crop columns
  };
  const Photo photos[] = {{"astronaut.png", 76, 299}, {"camera.png", 106, 299}};
  const int sizes[][2] = {{384, 224}, {320, 192}};
  for (const Photo& photo : photos) {
    const RgbImage image = read_png_rgb(std::string(ZOL_TEST_SAMPLE_DIR) + "/" + photo.file);
    for (const auto& size : sizes) {
      const std::vector<float> planes = stretch(image, photo.x0, 0, photo.w, image.height, size[0], size[1]);
      const Mask general = run(kGeneral, planes, size[0], size[1]);
      const Mask landscape = run(kLandscape, planes, size[0], size[1]);
      ASSERT_EQ(general.p.size(), landscape.p.size());
      double diff = 0;
      std::size_t both = 0, either = 0;
      for (std::size_t i = 0; i < general.p.size(); ++i) {
        diff += std::fabs(general.p[i] - landscape.p[i]);
        const bool g = general.p[i] > 0.5f, l = landscape.p[i] > 0.5f;
        both += g && l;
        either += g || l;
      }
      const double iou = either ? double(both) / double(either) : 1.0;
      std::printf("%s %dx%d: general vs landscape mean |diff| %.4f, IoU at 0.5 %.4f\n", photo.file, size[1],
                  size[0], diff / double(general.p.size()), iou);
      EXPECT_GT(iou, 0.5);  // the same person either way
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace zol
