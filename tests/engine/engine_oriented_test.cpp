// Input layout 1 (oriented): frames wider than high run the network on a
// landscape tensor; every other frame, and every frame of layout 0, takes
// the portrait path unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "support/png_file.h"
#include "zol/api.h"

namespace engine_test {
namespace {

std::string model_name(int model_type) { return model_type == 0 ? "bokeh" : "bokeh_small"; }

// A frame of random bytes 1..255, so that a filled tensor value is never 0.
Frame nonzero_frame(int width, int height, std::mt19937& rng) {
  Frame f = random_frame(width, height, rng);
  for (auto& b : f.bytes) b = static_cast<unsigned char>(b == 0 ? 1 : b);
  return f;
}

std::vector<unsigned char> feed(VovadIvoro& e, const Frame& f, int rotation) {
  std::vector<unsigned char> mask(f.bytes.size() / 3 + 16, 0xA5);
  e.Process(const_cast<unsigned char*>(f.bytes.data()), f.width, f.height, rotation, mask.data());
  for (size_t i = f.bytes.size() / 3; i < mask.size(); ++i) EXPECT_EQ(mask[i], 0xA5) << "written past the mask";
  mask.resize(f.bytes.size() / 3);
  return mask;
}

class OrientedTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine_.Create(GetParam()), 1);
    const unsigned seed = std::random_device{}();
    seed_trace_ = "seed " + std::to_string(seed);
    rng_.seed(seed);
  }
  bool large() const { return GetParam() == 0; }

  FakeClock clock_;
  ModelDirectory models_{synthetic_bundle()};
  VovadIvoro engine_;
  std::mt19937 rng_;
  std::string seed_trace_;
};

// Layout 0 is the specified pipeline byte for byte, whether or not the
// landscape network was ever built: a fixed clip of portrait, landscape
// and square frames at every rotation, with the scheduler reusing masks,
// gives the same masks from an engine that was never told a layout and
// from one switched to layout 1 and back before the clip; each frame that
// runs matches the step-by-step reference.
TEST_P(OrientedTest, LayoutZeroIsUnchanged) {
  std::mt19937 fixed(20240611);
  struct Shot {
    Frame frame;
    int rotation;
  };
  std::vector<Shot> clip;
  const int sizes[][2] = {{160, 90}, {120, 90}, {210, 90}, {90, 160}, {100, 100}, {300, 2}};
  for (const auto& s : sizes) {
    for (int rotation : {0, 90, 180, 270}) {
      const Frame f = random_frame(s[0], s[1], fixed);
      for (int k = 0; k < 3; ++k) clip.push_back({f, rotation});
    }
  }

  VovadIvoro toggled;
  ASSERT_EQ(toggled.Create(GetParam()), 1);
  ASSERT_EQ(zol_set_input_layout(&toggled, 1), 0);
  ASSERT_EQ(zol_set_input_layout(&toggled, 0), 0);
  ReferencePipeline ref(GetParam());
  int runs = 0, reused = 0;
  for (size_t i = 0; i < clip.size(); ++i) {
    const Shot& s = clip[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    clock_.advance_ms(30.0);
    const std::vector<unsigned char> got = feed(engine_, s.frame, s.rotation);
    EXPECT_EQ(feed(toggled, s.frame, s.rotation), got);
    EXPECT_FALSE(engine_.landscape_input);
    EXPECT_FALSE(toggled.landscape_input);
    if (engine_.last_ran_network) {
      ++runs;
      const ReferencePipeline::Result want = ref.run(s.frame, s.rotation, engine_.size_changed);
      ASSERT_EQ(got, want.mask);
    } else {
      ++reused;
    }
  }
  EXPECT_GT(runs, 0);
  EXPECT_GT(reused, 0);
  EXPECT_EQ(engine_.input_width, large() ? 224 : 192);
}

// Landscape frames of several aspect ratios fill the landscape tensor
// scaled to fit, keeping their aspect ratio, at the top left: the rest of
// every plane is 0, the filled region is the nearest resize of the frame,
// and the mask is scaled up from the filled region of the map only.
TEST_P(OrientedTest, LandscapeFramesFillTheLandscapeTensor) {
  SCOPED_TRACE(seed_trace_);
  ASSERT_EQ(zol_set_input_layout(&engine_, 1), 0);
  const int tensor_width = large() ? 384 : 320;
  const int tensor_height = large() ? 224 : 192;
  const struct {
    const char* name;
    int width, height, rotation, columns, rows;
  } cases[] = {
      {"16:9", 1280, 720, 0, tensor_width, large() ? 216 : 180},
      {"4:3, fitted to the height", 640, 480, 0, large() ? 298 : 256, tensor_height},
      {"21:9", 2560, 1080, 0, tensor_width, large() ? 162 : 135},
      {"one pixel high", 1000, 1, 0, tensor_width, 1},
      {"portrait turned landscape", 720, 1280, 90, tensor_width, large() ? 216 : 180},
      {"just wider than high", 101, 100, 0, large() ? 226 : 193, tensor_height},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame f = nonzero_frame(c.width, c.height, rng_);
    clock_.advance_ms(500.0);
    const std::vector<unsigned char> mask = feed(engine_, f, c.rotation);
    ASSERT_TRUE(engine_.last_ran_network);
    ASSERT_TRUE(engine_.landscape_input);
    EXPECT_EQ(engine_.input_tensor->shape(), (std::vector<int>{3, tensor_height, tensor_width}));
    EXPECT_EQ(engine_.input_width, tensor_width);
    EXPECT_EQ(engine_.output_height, tensor_height);
    EXPECT_EQ(engine_.thumb_width, tensor_width / 4);
    EXPECT_EQ(engine_.thumb_height, tensor_height / 4);
    ASSERT_EQ(engine_.content_width, c.columns);
    ASSERT_EQ(engine_.content_height, c.rows);

    // The filled region, from the rotated frame.
    const int W = c.rotation % 180 ? c.height : c.width;
    const int H = c.rotation % 180 ? c.width : c.height;
    std::vector<unsigned char> turned(f.bytes.size());
    int tw = 0, th = 0;
    zol::zol_rotate_rgbrgb<unsigned char>(const_cast<unsigned char*>(f.bytes.data()), c.width, c.height, 3,
                                          c.rotation, turned.data(), tw, th);
    std::vector<float> packed(static_cast<size_t>(3) * c.columns * c.rows);
    zol::zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>(turned.data(), W, H, 3, packed.data(), c.columns,
                                                                  c.rows, 3, 0);
    const float* tensor = engine_.input_tensor->dataPointer();
    const size_t plane = static_cast<size_t>(tensor_width) * tensor_height;
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < tensor_height; ++y) {
        for (int x = 0; x < tensor_width; ++x) {
          const float got = tensor[p * plane + static_cast<size_t>(y) * tensor_width + x];
          if (x < c.columns && y < c.rows) {
            ASSERT_EQ(got, packed[(static_cast<size_t>(p) * c.rows + y) * c.columns + x])
                << "plane " << p << " at " << x << "," << y;
          } else {
            ASSERT_EQ(got, 0.0f) << "plane " << p << " at " << x << "," << y;
          }
        }
      }
    }

    // The mask: the filled region of the map, scaled up and toned.
    std::vector<unsigned char> region(static_cast<size_t>(c.columns) * c.rows);
    for (int y = 0; y < c.rows; ++y) {
      std::memcpy(&region[static_cast<size_t>(y) * c.columns],
                  engine_.prob_map + static_cast<size_t>(y) * engine_.output_width, static_cast<size_t>(c.columns));
    }
    std::vector<unsigned char> want(static_cast<size_t>(W) * H);
    zol::zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(region.data(), c.columns, c.rows, 1,
                                                                          want.data(), W, H, 1);
    for (auto& v : want) v = tone(v);
    ASSERT_EQ(mask, want);
  }
}

// In layout 1, portrait and square frames take the specified path byte for
// byte, also right after landscape frames.
TEST_P(OrientedTest, PortraitFramesTakeTheSpecifiedPath) {
  SCOPED_TRACE(seed_trace_);
  ASSERT_EQ(zol_set_input_layout(&engine_, 1), 0);
  ReferencePipeline ref(GetParam());
  const Frame portrait = random_frame(90, 160, rng_);
  const Frame square = random_frame(80, 80, rng_);
  const Frame wide = random_frame(160, 90, rng_);
  const struct {
    const Frame* frame;
    int rotation;
    bool portrait_path;
  } shots[] = {{&portrait, 0, true}, {&portrait, 0, true}, {&wide, 90, true},   {&square, 0, true},
               {&wide, 0, false},    {&portrait, 180, true}, {&wide, 270, true}, {&portrait, 90, false},
               {&square, 90, true}};
  bool previous_landscape = false;
  for (const auto& s : shots) {
    SCOPED_TRACE(std::to_string(s.frame->width) + "x" + std::to_string(s.frame->height) + " rotation " +
                 std::to_string(s.rotation));
    clock_.advance_ms(500.0);
    const std::vector<unsigned char> mask = feed(engine_, *s.frame, s.rotation);
    ASSERT_TRUE(engine_.last_ran_network);
    EXPECT_EQ(engine_.landscape_input, !s.portrait_path);
    if (s.portrait_path) {
      // The reference keeps its own filter: it resets it exactly when the
      // engine sees a change of geometry, a change of tensor included.
      const ReferencePipeline::Result want = ref.run(*s.frame, s.rotation, engine_.size_changed);
      EXPECT_EQ(engine_.input_tensor->shape(), (std::vector<int>{3, ref.input_height, ref.input_width}));
      ASSERT_EQ(mask, want.mask);
      const size_t thumb = static_cast<size_t>(engine_.thumb_width) * engine_.thumb_height;
      EXPECT_EQ(std::vector<unsigned char>(engine_.edge_band, engine_.edge_band + thumb), want.edge_band);
      if (previous_landscape) {
        EXPECT_TRUE(engine_.size_changed);
      }
    }
    previous_landscape = engine_.landscape_input;
  }
}

// A clip that alternates orientation, with the scheduler free to reuse
// masks: every switch of tensor runs the network and starts the filter
// afresh (the mask is what a new engine gives for that frame), and a
// reused mask is always one of the current geometry.
TEST_P(OrientedTest, AlternatingOrientationNeverReusesTheOtherGeometry) {
  SCOPED_TRACE(seed_trace_);
  ASSERT_EQ(zol_set_input_layout(&engine_, 1), 0);
  const Frame wide = random_frame(128, 72, rng_);
  const Frame tall = random_frame(72, 128, rng_);
  std::vector<unsigned char> last_run_mask;
  int reused = 0;
  for (int i = 0; i < 48; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // Runs of three frames per orientation, every other one by rotation.
    const int run = i / 3;
    const bool landscape = run % 2 == 0;
    const bool turned = (run / 2) % 2 == 1;
    const Frame& f = landscape != turned ? wide : tall;
    const int rotation = turned ? 90 : 0;
    const bool switched = i > 0 && i % 3 == 0;
    clock_.advance_ms(40.0);
    const std::vector<unsigned char> mask = feed(engine_, f, rotation);
    ASSERT_EQ(engine_.landscape_input, landscape);
    if (switched || i == 0) {
      ASSERT_TRUE(engine_.last_ran_network);
      EXPECT_TRUE(engine_.size_changed);
      VovadIvoro fresh;
      ASSERT_EQ(fresh.Create(GetParam()), 1);
      ASSERT_EQ(zol_set_input_layout(&fresh, 1), 0);
      EXPECT_EQ(feed(fresh, f, rotation), mask) << "the filter kept the other geometry's history";
    }
    if (engine_.last_ran_network) {
      last_run_mask = mask;
    } else {
      ++reused;
      EXPECT_EQ(mask, last_run_mask);
    }
  }
  EXPECT_GT(reused, 0);
}

// Changing the layout between two frames of the same geometry is a change
// of geometry for a landscape frame (a run, a fresh filter) and nothing
// at all for a portrait one.
TEST_P(OrientedTest, LayoutTakesEffectFromTheNextFrame) {
  SCOPED_TRACE(seed_trace_);
  const Frame wide = random_frame(160, 90, rng_);
  const Frame tall = random_frame(90, 160, rng_);
  for (int layout : {1, 0, 1}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    VovadIvoro fresh;
    ASSERT_EQ(fresh.Create(GetParam()), 1);
    ASSERT_EQ(zol_set_input_layout(&fresh, layout), 0);
    clock_.advance_ms(500.0);
    const std::vector<unsigned char> want = feed(fresh, wide, 0);
    clock_.advance_ms(500.0);
    feed(engine_, wide, 0);
    ASSERT_EQ(zol_set_input_layout(&engine_, layout), 0);
    clock_.advance_ms(1.0);  // the scheduler alone would reuse the mask
    const std::vector<unsigned char> got = feed(engine_, wide, 0);
    EXPECT_TRUE(engine_.last_ran_network);
    EXPECT_EQ(got, want);
  }
  VovadIvoro plain;
  ASSERT_EQ(plain.Create(GetParam()), 1);
  clock_.advance_ms(500.0);
  feed(engine_, tall, 0);
  feed(plain, tall, 0);
  ASSERT_EQ(zol_set_input_layout(&engine_, 0), 0);
  clock_.advance_ms(1.0);
  const std::vector<unsigned char> got = feed(engine_, tall, 0);
  EXPECT_EQ(got, feed(plain, tall, 0));
  EXPECT_FALSE(engine_.last_ran_network);
}

// A second set-up drops the landscape network; the next landscape frame
// builds it again.
TEST_P(OrientedTest, SecondCreateBuildsTheLandscapeNetworkAgain) {
  ASSERT_EQ(zol_set_input_layout(&engine_, 1), 0);
  const Frame wide = random_frame(160, 90, rng_);
  feed(engine_, wide, 0);
  ASSERT_TRUE(engine_.landscape_input);
  ASSERT_EQ(engine_.Create(GetParam()), 1);
  EXPECT_FALSE(engine_.landscape_input);
  EXPECT_FALSE(engine_.spare_tensor);
  EXPECT_EQ(engine_.input_width, large() ? 224 : 192);
  clock_.advance_ms(500.0);
  const std::vector<unsigned char> mask = feed(engine_, wide, 0);
  EXPECT_TRUE(engine_.landscape_input);
  VovadIvoro fresh;
  ASSERT_EQ(fresh.Create(GetParam()), 1);
  ASSERT_EQ(zol_set_input_layout(&fresh, 1), 0);
  EXPECT_EQ(feed(fresh, wide, 0), mask);
}

INSTANTIATE_TEST_SUITE_P(Models, OrientedTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) { return model_name(info.param); });

TEST(OrientedLayout, RefusesNullContextsAndUnknownLayouts) {
  ModelDirectory models(synthetic_bundle());
  VovadIvoro e;
  ASSERT_EQ(e.Create(0), 1);
  EXPECT_EQ(zol_set_input_layout(nullptr, 1), 1);
  for (int bad : {-1, 2, 100}) {
    EXPECT_EQ(zol_set_input_layout(&e, bad), 1) << bad;
    EXPECT_EQ(e.input_layout, 0);
  }
  EXPECT_EQ(zol_set_input_layout(&e, 1), 0);
  EXPECT_EQ(e.input_layout, 1);
  EXPECT_EQ(zol_set_input_layout(&e, 2), 1);
  EXPECT_EQ(e.input_layout, 1);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// astronaut.png cropped to 512 x 288 (16:9) from row 40, B, G, R bytes.
Frame load_astronaut_16_9() {
  const zol::test::RgbImage photo = zol::test::read_png_bgr(std::string(ZOL_TEST_SAMPLE_DIR) + "/astronaut.png");
  Frame f;
  if (photo.width != 512 || photo.height != 512) return f;
  f.width = 512;
  f.height = 288;
  const size_t row = 3 * 512;
  f.bytes.assign(photo.rgb.begin() + 40 * row, photo.rgb.begin() + (40 + 288) * row);
  return f;
}

struct Box {
  const char* name;
  int x, y, size;
};

// Share of a box's pixels that the mask calls foreground (above 127).
double foreground_share(const std::vector<unsigned char>& mask, int width, const Box& b) {
  int count = 0;
  for (int y = b.y; y < b.y + b.size; ++y) {
    for (int x = b.x; x < b.x + b.size; ++x) count += mask[static_cast<size_t>(y) * width + x] > 127 ? 1 : 0;
  }
  return static_cast<double>(count) / (b.size * b.size);
}

// On a 16:9 photo the oriented layout sees the person at full tensor
// height: it finds the face and torso at least as well as the portrait
// layout, keeps the corners background, and the two masks differ.
TEST(OrientedRealNetwork, SixteenByNinePhoto) {
  const Frame f = load_astronaut_16_9();
  ASSERT_EQ(f.width, 512) << "astronaut.png missing";
  const Box person[] = {{"face", 200, 50, 40}, {"neck", 200, 180, 40}, {"shoulder", 80, 230, 30},
                        {"chest", 250, 240, 40}};
  const Box background[] = {{"top left", 0, 0, 24}, {"top right", 488, 0, 24}, {"shuttle", 400, 90, 24},
                            {"flag", 0, 150, 30}};
  for (int mode : {0, 1}) {
    SCOPED_TRACE(model_name(mode));
    std::vector<unsigned char> masks[2];
    for (int layout : {0, 1}) {
      VovadIvoro e;
      ASSERT_EQ(e.Create(mode), 1);
      ASSERT_EQ(zol_set_input_layout(&e, layout), 0);
      masks[layout] = feed(e, f, 0);
    }
    for (const Box& b : person) {
      const double portrait = foreground_share(masks[0], 512, b);
      const double oriented = foreground_share(masks[1], 512, b);
      std::printf("%s %s: portrait %.3f oriented %.3f\n", model_name(mode).c_str(), b.name, portrait, oriented);
      EXPECT_GE(oriented, portrait) << b.name;
      EXPECT_GE(oriented, 0.9) << b.name;
    }
    for (const Box& b : background) {
      const double portrait = foreground_share(masks[0], 512, b);
      const double oriented = foreground_share(masks[1], 512, b);
      std::printf("%s %s: portrait %.3f oriented %.3f\n", model_name(mode).c_str(), b.name, portrait, oriented);
      EXPECT_LE(oriented, 0.05) << b.name;
      EXPECT_LE(oriented, portrait) << b.name;
    }
    size_t differing = 0;
    for (size_t i = 0; i < masks[0].size(); ++i) differing += masks[0][i] != masks[1][i] ? 1 : 0;
    std::printf("%s: %zu of %zu mask bytes differ\n", model_name(mode).c_str(), differing, masks[0].size());
    EXPECT_GT(differing, masks[0].size() / 20);
  }
}

}  // namespace
}  // namespace engine_test
