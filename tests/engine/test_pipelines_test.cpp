#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/test_pipelines.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/ml/ml.h"
#include "support/image_files.h"
#include "zol/engine.h"
#include "zol/image.h"

namespace {

constexpr unsigned char kGuard = 0xa5;

struct Rgb {
  std::vector<unsigned char> px;  // interleaved R, G, B
  int width = 0;
  int height = 0;
};

Rgb load_rgb(const std::string& path) {
  Rgb rgb;
  auto image = zol::Image::imageWithContentsOfFile(path);
  if (!image) return rgb;
  rgb.width = image->pixel_width();
  rgb.height = image->pixel_height();
  for (int i = 0; i < rgb.width * rgb.height; ++i)
    rgb.px.insert(rgb.px.end(), image->rgba() + i * 4, image->rgba() + i * 4 + 3);
  return rgb;
}

// The photo at (0, 0) of a grey canvas, cut off where it does not fit.
Rgb on_canvas(const Rgb& photo, int width, int height) {
  Rgb canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.px.assign(static_cast<std::size_t>(width) * height * 3, 128);
  for (int y = 0; y < std::min(height, photo.height); ++y) {
    std::memcpy(&canvas.px[static_cast<std::size_t>(y) * width * 3],
                &photo.px[static_cast<std::size_t>(y) * photo.width * 3],
                static_cast<std::size_t>(std::min(width, photo.width)) * 3);
  }
  return canvas;
}

Rgb mirrored(const Rgb& photo) {
  Rgb out = photo;
  for (int y = 0; y < photo.height; ++y) {
    for (int x = 0; x < photo.width; ++x) {
      std::memcpy(&out.px[(static_cast<std::size_t>(y) * photo.width + x) * 3],
                  &photo.px[(static_cast<std::size_t>(y) * photo.width + photo.width - 1 - x) * 3], 3);
    }
  }
  return out;
}

unsigned char clamp_byte(double v) { return static_cast<unsigned char>(std::min(255.0, std::max(0.0, v + 0.5))); }

// BT.601 limited range, the inverse of the library's conversion; chroma is
// the mean of each 2 x 2 block, stored V then U (NV21).
std::vector<unsigned char> to_nv21(const Rgb& rgb) {
  const int w = rgb.width, h = rgb.height;
  std::vector<unsigned char> out(static_cast<std::size_t>(w) * h * 3 / 2);
  auto at = [&](int x, int y, int k) {
    return static_cast<double>(rgb.px[(static_cast<std::size_t>(y) * w + x) * 3 + k]);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      out[static_cast<std::size_t>(y) * w + x] =
          clamp_byte(16.0 + (65.738 * at(x, y, 0) + 129.057 * at(x, y, 1) + 25.064 * at(x, y, 2)) / 256.0);
    }
  }
  unsigned char* chroma = out.data() + static_cast<std::size_t>(w) * h;
  for (int y = 0; y < h; y += 2) {
    for (int x = 0; x < w; x += 2) {
      double r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        r += at(x + k % 2, y + k / 2, 0) / 4;
        g += at(x + k % 2, y + k / 2, 1) / 4;
        b += at(x + k % 2, y + k / 2, 2) / 4;
      }
      unsigned char* vu = chroma + static_cast<std::size_t>(y / 2) * w + x;
      vu[0] = clamp_byte(128.0 + (112.439 * r - 94.154 * g - 18.285 * b) / 256.0);
      vu[1] = clamp_byte(128.0 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256.0);
    }
  }
  return out;
}

// A mask of width x height with guard bytes behind it.
struct Mask {
  Mask(int width, int height)
      : width(width), height(height), bytes(static_cast<std::size_t>(width) * height + 64, kGuard) {}
  unsigned char* data() { return bytes.data(); }
  bool untouched() const {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == kGuard; });
  }
  bool guard_intact() const {
    return std::all_of(bytes.end() - 64, bytes.end(), [](unsigned char b) { return b == kGuard; });
  }
  std::vector<unsigned char> pixels() const { return std::vector<unsigned char>(bytes.begin(), bytes.end() - 64); }
  // Mean over the box [x0, x1) x [y0, y1) given in the coordinates of a
  // 512 x 512 photo stretched over sx x sy of the mask.
  double mean(int x0, int y0, int x1, int y1, double sx = 1.0, double sy = 1.0) const {
    double sum = 0;
    int n = 0;
    for (int y = static_cast<int>(y0 * sy); y < static_cast<int>(y1 * sy); ++y) {
      for (int x = static_cast<int>(x0 * sx); x < static_cast<int>(x1 * sx); ++x, ++n)
        sum += bytes[static_cast<std::size_t>(y) * width + x];
    }
    return n ? sum / n : -1;
  }
  int width, height;
  std::vector<unsigned char> bytes;
};

// Regions of the astronaut photo (512 x 512): her face, her shoulders and
// chest, and the plain wall beside her head. (The network is unsure about
// the lower suit behind the helmet, so that is left out.)
struct Box {
  int x0, y0, x1, y1;
};
constexpr Box kFace{175, 70, 275, 170};
constexpr Box kChest{120, 220, 320, 320};
constexpr Box kWall{310, 10, 360, 60};

void expect_person(const Mask& mask, double sx = 1.0, double sy = 1.0) {
  EXPECT_GT(mask.mean(kFace.x0, kFace.y0, kFace.x1, kFace.y1, sx, sy), 200.0);
  EXPECT_GT(mask.mean(kChest.x0, kChest.y0, kChest.x1, kChest.y1, sx, sy), 200.0);
  EXPECT_LT(mask.mean(kWall.x0, kWall.y0, kWall.x1, kWall.y1, sx, sy), 55.0);
}

std::vector<std::string> g_log;
void capture_log(const char* message) { g_log.push_back(message); }

// Fake wall clock and sleep: the clock hands out the given readings in
// turn (the last one repeats); sleeps are recorded, not slept.
std::vector<timeval> g_readings;
std::size_t g_next_reading = 0;
std::vector<std::uint32_t> g_sleeps;
int fake_time_of_day(timeval* tv) {
  *tv = g_readings[std::min(g_next_reading, g_readings.size() - 1)];
  ++g_next_reading;
  return 0;
}
void record_sleep(std::uint32_t microseconds) { g_sleeps.push_back(microseconds); }

std::string executable_directory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string full(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  return full.substr(0, full.find_last_of('/') + 1);
}

class TestPipelines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The build copies the sample beside the program; make one if it is not
    // there (a JPEG of the astronaut, the same photo).
    const std::string still = executable_directory() + "test_v_0.jpg";
    if (access(still.c_str(), R_OK) != 0) {
      const Rgb photo = load_rgb(zol_test::sample_path("astronaut.png"));
      zol_test::write_file(still, zol_test::encode_jpeg(photo.px.data(), photo.width, photo.height, 3));
    }
  }

  void SetUp() override {
    ASSERT_EQ(engine_.Create(0), 1) << "the bokeh network is needed (scripts/setup.sh)";
    photo_ = load_rgb(zol_test::sample_path("astronaut.png"));
    ASSERT_EQ(photo_.width, 512);
    g_log.clear();
    previous_sink_ = zol::platform::set_log_sink(capture_log);
    g_sleeps.clear();
    previous_sleep_ = zol::platform::set_sleep_function(record_sleep);
  }

  void TearDown() override {
    engine_.release();
    zol::platform::set_log_sink(previous_sink_);
    zol::platform::set_sleep_function(previous_sleep_);
    zol::platform::set_time_of_day_function(nullptr);
    zol::engine::set_still_image_directory("");
  }

  VovadIvoro engine_;
  Rgb photo_;
  zol::platform::LogSink previous_sink_ = nullptr;
  zol::platform::SleepFunction previous_sleep_ = nullptr;
};

TEST_F(TestPipelines, Nv21SquareFrameFindsThePerson) {
  std::vector<unsigned char> frame = to_nv21(photo_);
  Mask mask(512, 512);
  engine_.Process_test(frame.data(), 512, 512, 0, mask.data());
  EXPECT_TRUE(mask.guard_intact());
  expect_person(mask);
  // Not letterboxed: the photo fills the tensor down to its last row.
  const float* tensor = engine_.input_tensor->dataPointer();
  const float* last_row = tensor + 383 * 224;
  EXPECT_TRUE(std::any_of(last_row, last_row + 224, [](float v) { return v != 0.0f; }));
  // The first run of the engine makes its filter and float map.
  EXPECT_NE(engine_.euro_filter, nullptr);
  EXPECT_NE(engine_.prob_float, nullptr);
  EXPECT_TRUE(engine_.size_changed);
  EXPECT_EQ(engine_.last_width, 512);
  // Nothing of the frame pipeline's own state is touched.
  EXPECT_EQ(engine_.work_rgb, nullptr);
  EXPECT_EQ(engine_.frame_mask, nullptr);
  EXPECT_TRUE(engine_.first_frame);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(TestPipelines, Nv21LandscapeFramesAreLetterboxed) {
  struct Case {
    int width, height, content_height;
  };
  // 224 / width x height in single precision, truncated.
  for (const Case& c : {Case{1024, 512, 112}, Case{640, 480, 168}, Case{1280, 720, 126}}) {
    SCOPED_TRACE(c.width);
    const Rgb canvas = on_canvas(photo_, c.width, c.height);
    std::vector<unsigned char> frame = to_nv21(canvas);
    Mask mask(c.width, c.height);
    engine_.Process_test(frame.data(), c.width, c.height, 0, mask.data());
    EXPECT_TRUE(mask.guard_intact());
    EXPECT_EQ(engine_.content_width, 224);
    EXPECT_EQ(engine_.content_height, c.content_height);
    const float* tensor = engine_.input_tensor->dataPointer();
    for (int p = 0; p < 3; ++p) {
      const float* plane = tensor + p * 224 * 384;
      EXPECT_TRUE(std::all_of(plane + c.content_height * 224, plane + 224 * 384, [](float v) { return v == 0.0f; }));
      EXPECT_TRUE(std::any_of(plane, plane + c.content_height * 224, [](float v) { return v != 0.0f; }));
    }
    if (c.width == 1024) {
      // The person on the left half, the empty grey right half background.
      expect_person(mask);
      EXPECT_LT(mask.mean(600, 50, 1000, 450), 55.0);
    }
  }
}

TEST_F(TestPipelines, GeometryChangeResetsTheFilter) {
  std::vector<unsigned char> person = to_nv21(photo_);
  std::vector<unsigned char> mirror = to_nv21(mirrored(photo_));
  Mask fresh(512, 512), lagged(512, 512), reset(512, 512), scratch(512, 512);

  VovadIvoro other;
  ASSERT_EQ(other.Create(0), 1);
  other.Process_test(mirror.data(), 512, 512, 0, fresh.data());
  other.release();

  engine_.Process_test(person.data(), 512, 512, 0, scratch.data());
  engine_.Process_test(mirror.data(), 512, 512, 0, lagged.data());
  EXPECT_FALSE(engine_.size_changed);
  // The same geometry keeps the history: the mirrored frame is smoothed
  // towards the first one.
  EXPECT_NE(lagged.pixels(), fresh.pixels());
  // A new rotation alone resets it: the frame comes out as on a new engine.
  engine_.Process_test(mirror.data(), 512, 512, 90, reset.data());
  EXPECT_TRUE(engine_.size_changed);
  EXPECT_EQ(reset.pixels(), fresh.pixels());
}

TEST_F(TestPipelines, UnusableFrameSizesLeaveTheMaskUntouched) {
  struct Case {
    int width, height;
  };
  std::vector<unsigned char> frame(64 * 64 * 3 / 2, 100);
  for (const Case& c : {Case{3, 4}, Case{4, 3}, Case{0, 4}, Case{4, 0}, Case{-2, 4}, Case{65536, 16384}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    Mask mask(4, 4);
    engine_.Process_test(frame.data(), c.width, c.height, 0, mask.data());
    EXPECT_TRUE(mask.untouched());
    EXPECT_EQ(engine_.last_width, 0);
  }
  Mask mask(4, 4);
  engine_.Process_test(nullptr, 4, 4, 0, mask.data());
  engine_.Process_test_1(nullptr, 0, 4, 0, mask.data());
  engine_.Process_test_1(nullptr, 65536, 65536, 0, mask.data());
  EXPECT_TRUE(mask.untouched());
  EXPECT_EQ(g_log.size(), 1u) << "logged once per engine";
}

TEST_F(TestPipelines, FailedPredictionLeavesTheMaskUntouched) {
  // A tensor of the right size and the wrong shape: the network refuses it.
  engine_.input_tensor = zol::ml::MLMultiArray::initWithShape({3, 224, 384}, zol::ml::MLMultiArrayDataType::Float32);
  std::vector<unsigned char> frame = to_nv21(photo_);
  Mask mask(512, 512);
  engine_.Process_test(frame.data(), 512, 512, 0, mask.data());
  engine_.Process_test_1(nullptr, 512, 512, 0, mask.data());
  EXPECT_TRUE(mask.untouched());
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find("prediction"), std::string::npos) << g_log[0];
  EXPECT_EQ(g_sleeps.size(), 1u) << "the still-image pipeline keeps its pace";
}

TEST(TestPipelinesSmallModel, LeaveTheMaskUntouchedAndLogOnce) {
  g_log.clear();
  const zol::platform::LogSink previous = zol::platform::set_log_sink(capture_log);
  VovadIvoro engine;
  ASSERT_EQ(engine.Create(1), 1);
  std::vector<unsigned char> frame(64 * 64 * 3 / 2, 100);
  Mask mask(64, 64);
  engine.Process_test(frame.data(), 64, 64, 0, mask.data());
  engine.Process_test_1(nullptr, 64, 64, 0, mask.data());
  EXPECT_TRUE(mask.untouched());
  EXPECT_EQ(engine.euro_filter, nullptr);
  EXPECT_EQ(engine.work_rgb, nullptr);
  engine.release();
  zol::platform::set_log_sink(previous);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find("large model"), std::string::npos) << g_log[0];
}

TEST_F(TestPipelines, StillImageFillsAMaskOfTheRequestedSize) {
  Mask mask(300, 400);
  engine_.Process_test_1(nullptr, 300, 400, 0, mask.data());
  EXPECT_TRUE(mask.guard_intact());
  // The square photo is stretched over 300 x 400.
  expect_person(mask, 300.0 / 512, 400.0 / 512);
  EXPECT_EQ(engine_.frame_capacity, 512 * 512 * 3);
  EXPECT_NE(engine_.work_rgb, nullptr);
  EXPECT_NE(engine_.euro_filter, nullptr);
  ASSERT_EQ(g_sleeps.size(), 1u);
  EXPECT_LE(g_sleeps[0], 66666u);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(TestPipelines, LandscapeStillImageIsLetterboxed) {
  const std::string folder = zol_test::output_path("landscape_still");
  mkdir(folder.c_str(), 0755);
  const Rgb canvas = on_canvas(photo_, 1024, 512);
  ASSERT_TRUE(zol_test::write_file(folder + "/test_v_0.jpg",
                                   zol_test::encode_jpeg(canvas.px.data(), canvas.width, canvas.height, 3)));
  zol::engine::set_still_image_directory(folder);
  Mask mask(1024, 512);
  engine_.Process_test_1(nullptr, 1024, 512, 0, mask.data());
  EXPECT_EQ(engine_.content_height, 112);
  expect_person(mask);
  EXPECT_LT(mask.mean(600, 50, 1000, 450), 55.0);
  std::remove((folder + "/test_v_0.jpg").c_str());
  rmdir(folder.c_str());
}

TEST_F(TestPipelines, StillImageSleepsForWhatIsLeftOfTheFramePeriod) {
  struct Case {
    const char* what;
    timeval start, end;
    std::uint32_t sleep;
  };
  const Case cases[] = {
      {"20 ms of work", {5, 0}, {5, 20000}, 46666},
      // 66666.0 - 20.001000000000204 x 1000.0 = 46664.9999..., truncated.
      {"20.001 ms", {5, 0}, {5, 20001}, 46664},
      {"a whole period", {5, 0}, {5, 66666}, 0},
      {"longer than a period", {5, 0}, {5, 70000}, 0},
      {"clock set back", {5, 0}, {4, 990000}, 66666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_readings = {c.start, c.end};
    g_next_reading = 0;
    g_sleeps.clear();
    zol::platform::set_time_of_day_function(fake_time_of_day);
    Mask mask(64, 64);
    engine_.Process_test_1(nullptr, 64, 64, 0, mask.data());
    zol::platform::set_time_of_day_function(nullptr);
    EXPECT_EQ(g_next_reading, 2u);
    EXPECT_EQ(g_sleeps, std::vector<std::uint32_t>{c.sleep});
  }
}

// After the still image has grown work_rgb, the frame pipeline must not keep
// a frame_mask sized for an earlier, smaller frame.
TEST_F(TestPipelines, RegrownWorkBufferDropsTheFrameMask) {
  Rgb small = on_canvas(photo_, 64, 64);
  Mask mask(64, 64);
  engine_.Process(small.px.data(), 64, 64, 0, mask.data());
  ASSERT_NE(engine_.frame_mask, nullptr);
  ASSERT_EQ(engine_.frame_capacity, 64 * 64 * 3);

  engine_.Process_test_1(nullptr, 64, 64, 0, mask.data());
  EXPECT_EQ(engine_.frame_capacity, 512 * 512 * 3);
  EXPECT_EQ(engine_.frame_mask, nullptr);

  // A frame of exactly the new capacity gets a mask of its own size.
  Mask big(512, 512);
  engine_.Process(photo_.px.data(), 512, 512, 0, big.data());
  ASSERT_NE(engine_.frame_mask, nullptr);
  EXPECT_TRUE(big.guard_intact());
  EXPECT_GT(big.mean(kFace.x0, kFace.y0, kFace.x1, kFace.y1), 150.0);

  // Without regrowth the frame pipeline's buffers stay.
  unsigned char* kept = engine_.frame_mask;
  engine_.Process_test_1(nullptr, 64, 64, 0, mask.data());
  EXPECT_EQ(engine_.frame_mask, kept);
}

TEST_F(TestPipelines, MissingOrBrokenStillImageLeavesTheMaskUntouched) {
  const std::string folder = zol_test::output_path("broken_still");
  mkdir(folder.c_str(), 0755);
  struct Case {
    const char* what;
    std::vector<unsigned char> contents;  // empty: no file
  };
  const Case cases[] = {
      {"missing", {}},
      {"truncated", zol_test::read_file(zol_test::sample_path("truncated.jpg"))},
      {"not an image", std::vector<unsigned char>(100, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder + "/test_v_0.jpg";
    std::remove(path.c_str());
    if (!c.contents.empty()) {
      ASSERT_TRUE(zol_test::write_file(path, c.contents));
    }
    zol::engine::set_still_image_directory(folder);
    g_log.clear();
    g_sleeps.clear();
    VovadIvoro engine;
    ASSERT_EQ(engine.Create(0), 1);
    Mask mask(32, 32);
    engine.Process_test_1(nullptr, 32, 32, 0, mask.data());
    engine.Process_test_1(nullptr, 32, 32, 0, mask.data());
    EXPECT_TRUE(mask.untouched());
    EXPECT_EQ(engine.work_rgb, nullptr);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_NE(g_log[0].find("test_v_0.jpg"), std::string::npos) << g_log[0];
    engine.release();
    std::remove(path.c_str());
  }
  rmdir(folder.c_str());
}

}  // namespace
