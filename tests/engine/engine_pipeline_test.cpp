#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace engine_test {
namespace {

std::string describe(const Frame& f, int rotation) {
  return std::to_string(f.width) + "x" + std::to_string(f.height) + " rotation " + std::to_string(rotation);
}

// Runs one frame through the engine and the reference and compares the
// model input, the mask and the edge band byte for byte.
void expect_same_run(VovadIvoro& engine, ReferencePipeline& ref, FakeClock& clock, const Frame& f, int rotation,
                     bool size_changed) {
  SCOPED_TRACE(describe(f, rotation));
  // Long enough since the last run that the scheduler always runs.
  clock.advance_ms(500.0);
  const ReferencePipeline::Result want = ref.run(f, rotation, size_changed);
  std::vector<unsigned char> mask(want.mask.size() + 16, 0xA5);
  engine.Process(const_cast<unsigned char*>(f.bytes.data()), f.width, f.height, rotation, mask.data());
  ASSERT_EQ(engine.last_run_ms, clock.now_ms()) << "the network did not run";
  EXPECT_EQ(engine.size_changed, size_changed);

  const float* tensor = engine.input_tensor->dataPointer();
  ASSERT_EQ(std::memcmp(tensor, want.tensor.data(), want.tensor.size() * sizeof(float)), 0) << "model input";
  if (want.landscape) {
    EXPECT_EQ(engine.content_width, want.content_width);
    EXPECT_EQ(engine.content_height, want.content_height);
  }
  for (size_t i = want.mask.size(); i < mask.size(); ++i) ASSERT_EQ(mask[i], 0xA5) << "written past the mask";
  mask.resize(want.mask.size());
  ASSERT_EQ(mask, want.mask);
  EXPECT_EQ(std::memcmp(engine.frame_mask, want.mask.data(), want.mask.size()), 0);
  const size_t thumb = static_cast<size_t>(engine.thumb_width) * engine.thumb_height;
  EXPECT_EQ(std::vector<unsigned char>(engine.edge_band, engine.edge_band + thumb), want.edge_band);
  for (unsigned char v : mask) ASSERT_LT(v, 255);
}

class PipelineTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine_.Create(GetParam()), 1);
    ref_ = std::make_unique<ReferencePipeline>(GetParam());
    const unsigned seed = std::random_device{}();
    seed_trace_ = "seed " + std::to_string(seed);
    rng_.seed(seed);
  }

  FakeClock clock_;
  ModelDirectory models_{synthetic_bundle()};
  VovadIvoro engine_;
  std::unique_ptr<ReferencePipeline> ref_;
  std::mt19937 rng_;
  std::string seed_trace_;
};

// First frame, later frames with filter history, a geometry change that
// resets the value filter, and each rotation.
TEST_P(PipelineTest, MatchesReferenceAcrossFramesAndRotations) {
  SCOPED_TRACE(seed_trace_);
  const Frame portrait = random_frame(90, 130, rng_);
  expect_same_run(engine_, *ref_, clock_, portrait, 0, true);
  expect_same_run(engine_, *ref_, clock_, random_frame(90, 130, rng_), 0, false);
  expect_same_run(engine_, *ref_, clock_, random_frame(90, 130, rng_), 0, false);
  const Frame wide = random_frame(150, 100, rng_);
  int previous = -1;
  for (int rotation : {0, 90, 180, 270, 270}) {
    expect_same_run(engine_, *ref_, clock_, wide, rotation, rotation != previous);
    previous = rotation;
  }
  // A square frame is not letterboxed.
  expect_same_run(engine_, *ref_, clock_, random_frame(64, 64, rng_), 0, true);
}

// Landscape frames keep their aspect ratio in the top rows of the tensor;
// the mask comes from those rows only.
TEST_P(PipelineTest, LandscapeFramesAreLetterboxed) {
  SCOPED_TRACE(seed_trace_);
  const bool large = GetParam() == 0;
  const struct {
    int width, height, rows;
  } cases[] = {{640, 480, large ? 168 : 144}, {1280, 720, large ? 126 : 108}};
  for (const auto& c : cases) {
    const Frame f = random_frame(c.width, c.height, rng_);
    expect_same_run(engine_, *ref_, clock_, f, 0, true);
    EXPECT_EQ(engine_.content_width, engine_.input_width);
    EXPECT_EQ(engine_.content_height, c.rows);
    const float* tensor = engine_.input_tensor->dataPointer();
    const size_t plane = static_cast<size_t>(engine_.input_width) * engine_.input_height;
    const size_t filled = static_cast<size_t>(engine_.input_width) * c.rows;
    for (int p = 0; p < 3; ++p) {
      for (size_t i = filled; i < plane; ++i) ASSERT_EQ(tensor[p * plane + i], 0.0f) << "plane " << p;
    }
    // Turned upright the same frame fills the whole tensor.
    expect_same_run(engine_, *ref_, clock_, f, 90, true);
  }
}

// A frame more than input_width times wider than high still fills one
// tensor row, and its mask is scaled up from that row of the map (not left
// unwritten).
TEST_P(PipelineTest, ExtremelyWideFrameUsesOneMapRow) {
  SCOPED_TRACE(seed_trace_);
  const Frame f = random_frame(1000, 2, rng_);
  std::vector<unsigned char> mask(2000, 0xA5);
  engine_.Process(const_cast<unsigned char*>(f.bytes.data()), f.width, f.height, 0, mask.data());
  ASSERT_EQ(engine_.content_height, 1);
  std::vector<unsigned char> row(1000);
  zol::zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(engine_.prob_map, engine_.output_width, 1, 1,
                                                                        row.data(), 1000, 1, 1);
  for (unsigned char& v : row) v = tone(v);
  EXPECT_EQ(std::vector<unsigned char>(mask.begin(), mask.begin() + 1000), row);
  EXPECT_EQ(std::vector<unsigned char>(mask.begin() + 1000, mask.end()), row);
}

INSTANTIATE_TEST_SUITE_P(Models, PipelineTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "bokeh" : "bokeh_small");
                         });

}  // namespace
}  // namespace engine_test
