#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_support.h"
#include "support/png_file.h"

namespace engine_test {
namespace {

double box_mean(const std::vector<unsigned char>& mask, int width, int x0, int y0, int size) {
  double sum = 0;
  for (int y = y0; y < y0 + size; ++y) {
    for (int x = x0; x < x0 + size; ++x) sum += mask[static_cast<size_t>(y) * width + x];
  }
  return sum / (size * size);
}

// The real network finds the person: face, neck and shoulder are foreground, the
// top corners (flag, wall) background, whichever way the camera was held.
// The frame is turned against the rotation so that the mask comes out
// upright.
TEST(RealNetwork, AstronautAtEveryRotation) {
  const zol::test::RgbImage photo = zol::test::read_png_bgr(std::string(ZOL_TEST_SAMPLE_DIR) + "/astronaut.png");
  const Frame upright{photo.width, photo.height, photo.rgb};
  ASSERT_EQ(upright.width, 512);
  ASSERT_EQ(upright.height, 512);
  for (int mode : {0, 1}) {
    VovadIvoro e;
    ASSERT_EQ(e.Create(mode), 1);
    for (int rotation : {0, 90, 180, 270}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " rotation " + std::to_string(rotation));
      Frame f = upright;
      int w = 0, h = 0;
      zol::zol_rotate_rgbrgb<unsigned char>(const_cast<unsigned char*>(upright.bytes.data()), 512, 512, 3,
                                            (360 - rotation) % 360, f.bytes.data(), w, h);
      std::vector<unsigned char> mask(512 * 512);
      e.Process(f.bytes.data(), 512, 512, rotation, mask.data());
      EXPECT_GT(box_mean(mask, 512, 200, 90, 40), 200.0) << "face";
      EXPECT_GT(box_mean(mask, 512, 200, 220, 40), 200.0) << "neck";
      EXPECT_GT(box_mean(mask, 512, 80, 270, 30), 200.0) << "shoulder";
      EXPECT_LT(box_mean(mask, 512, 0, 0, 24), 30.0) << "top left";
      EXPECT_LT(box_mean(mask, 512, 488, 0, 24), 30.0) << "top right";
      EXPECT_LT(box_mean(mask, 512, 400, 130, 24), 30.0) << "shuttle";
    }
  }
}

}  // namespace
}  // namespace engine_test
