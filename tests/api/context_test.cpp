/*
 * Tests the C entry points for contexts, frames, frame info and host settings, each of which
 * answers 0 on success and 1 on refusal. Frames are packed three-byte pixels made by
 * gradient_frame or read from the sample photo by astronaut_frame. Masks are one byte per pixel,
 * written into Guarded buffers so that a refused call that still writes, or a write past the end,
 * shows up. The EntryFunctions fixture makes one mode-0 context for its whole suite, and the other
 * tests make and destroy their own. Frame info is refused until the context has accepted a frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "zol/api.h"
#include "zol/image.h"

namespace {

// The guard value fills 64 bytes on each side of a Guarded buffer, so only stray writes that land
// within 64 bytes of either end are caught.
constexpr unsigned char kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;

// A byte buffer with guard bytes on both sides to catch writes out of it.
class Guarded {
 public:
  // The layout is [64 guards][size bytes of fill][64 guards]. For example, size 64 makes a
  // 192-byte vector whose data starts at offset 64.
  Guarded(std::size_t size, unsigned char fill) : size_(size), bytes_(size + 2 * kGuardBytes, kGuard) {
    std::fill(data(), data() + size_, fill);
  }
  unsigned char* data() { return bytes_.data() + kGuardBytes; }
  std::size_t size() const { return size_; }
  // The leading guards are indices 0 to 63, and the trailing guards start right after the data at
  // kGuardBytes + size_.
  bool guards_intact() const {
    for (std::size_t i = 0; i < kGuardBytes; ++i) {
      if (bytes_[i] != kGuard || bytes_[kGuardBytes + size_ + i] != kGuard) return false;
    }
    return true;
  }
  // A count equal to size() means nothing was written, and a count of 0 for the fill value means
  // every byte was written.
  std::size_t count(unsigned char value) { return static_cast<std::size_t>(std::count(data(), data() + size_, value)); }

 private:
  std::size_t size_;
  std::vector<unsigned char> bytes_;
};

// The sample photo as a frame of B, G, R bytes, cropped to the top
// crop_height rows.
std::vector<unsigned char> astronaut_frame(int& width, int& height, int crop_height) {
  std::string error;
  auto image = zol::Image::imageWithContentsOfFile(std::string(ZOL_TEST_SAMPLE_DIR) + "/astronaut.png", &error);
  // On failure it records a non-fatal failure and returns an empty frame with width and height
  // unchanged, so callers must check for empty.
  if (!image) {
    ADD_FAILURE() << "astronaut.png: " << error;
    return {};
  }
  width = image->pixel_width();
  // Only the height is cropped. Because rows are stored top first, the first width * height pixels
  // are exactly the top rows.
  height = std::min(crop_height, image->pixel_height());
  std::vector<unsigned char> frame(static_cast<std::size_t>(width) * height * 3);
  // The code reads rgba() as four bytes per pixel, with no row padding. It swaps bytes 0 and 2 to
  // turn RGB into BGR and drops alpha.
  for (std::size_t i = 0; i < frame.size() / 3; ++i) {
    frame[3 * i + 0] = image->rgba()[4 * i + 2];
    frame[3 * i + 1] = image->rgba()[4 * i + 1];
    frame[3 * i + 2] = image->rgba()[4 * i + 0];
  }
  return frame;
}

// A frame that is neither flat nor random.
std::vector<unsigned char> gradient_frame(int width, int height) {
  std::vector<unsigned char> frame(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &frame[(static_cast<std::size_t>(y) * width + x) * 3];
      // The casts wrap modulo 256, so x = 300 stores 44, and x + y at (200, 100) also stores 44.
      p[0] = static_cast<unsigned char>(x);
      p[1] = static_cast<unsigned char>(y);
      p[2] = static_cast<unsigned char>(x + y);
    }
  }
  return frame;
}

// One large-model context shared by the tests that only need some context.
class EntryFunctions : public ::testing::Test {
 protected:
  // This runs once before the suite. If creation fails, context_ stays null and SetUp fails each
  // test instead of letting it crash on a null context.
  static void SetUpTestSuite() { context_ = zol_create_context(0); }
  static void TearDownTestSuite() {
    zol_destroy_context(context_);
    context_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(context_, nullptr) << "no model bundle; is ZOL_MODEL_DIR right?"; }
  static void* context_;
};
void* EntryFunctions::context_ = nullptr;

// Each case breaks one argument of an otherwise valid 8x8 call. The mask is only 64 bytes, so any
// write for the large sizes would spill into the guards.
TEST_F(EntryFunctions, BadArgumentsReturnOneAndTouchNothing) {
  std::vector<unsigned char> frame = gradient_frame(8, 8);
  struct Case {
    const char* what;
    bool null_context;
    bool null_frame;
    bool null_mask;
    int width;
    int height;
    int rotation;
  };
  // 3 x 40000 x 20000 = 2.4e9 exceeds INT_MAX, while 40000 x 20000 = 8e8 fits. 46341 x 46341 =
  // 2147488281 is just above INT_MAX = 2147483647. The INT_MAX case uses rotation 90, a valid
  // rotation, so only the size is at fault.
  const Case cases[] = {
      {"null context", true, false, false, 8, 8, 0},
      {"null frame", false, true, false, 8, 8, 0},
      {"null mask", false, false, true, 8, 8, 0},
      {"width 0", false, false, false, 0, 8, 0},
      {"height 0", false, false, false, 8, 0, 0},
      {"negative width", false, false, false, -8, 8, 0},
      {"negative height", false, false, false, 8, -1, 0},
      {"both negative", false, false, false, -8, -8, 0},
      {"3 x w x h above INT_MAX", false, false, false, 40000, 20000, 0},
      {"w x h above INT_MAX", false, false, false, 46341, 46341, 0},
      {"INT_MAX sizes", false, false, false, INT_MAX, INT_MAX, 90},
      {"rotation 45", false, false, false, 8, 8, 45},
      {"rotation -90", false, false, false, 8, 8, -90},
      {"rotation 360", false, false, false, 8, 8, 360},
  };
  for (const Case& c : cases) {
    Guarded mask(64, 0x3C);
    // Each case gets a fresh mask filled with 0x3C, so a partial write by an earlier case cannot
    // hide a later one.
    const int result = zol_feed_frame(c.null_context ? nullptr : context_, c.null_frame ? nullptr : frame.data(),
                                      c.width, c.height, c.rotation, c.null_mask ? nullptr : mask.data());
    EXPECT_EQ(result, 1) << c.what;
    EXPECT_EQ(mask.count(0x3C), mask.size()) << c.what;
    EXPECT_TRUE(mask.guards_intact()) << c.what;
  }
}

TEST_F(EntryFunctions, RotationNinetyFillsTheTurnedMaskExactly) {
  // 255 never appears in a mask, so any byte left at 255 was not written.
  for (int rotation : {0, 90, 180, 270}) {
    std::vector<unsigned char> frame = gradient_frame(640, 480);
    Guarded mask(480 * 640, 255);
    // A turned mask has the same byte count, 480 * 640. Every byte must change away from 255, and
    // none may land beyond the end.
    EXPECT_EQ(zol_feed_frame(context_, frame.data(), 640, 480, rotation, mask.data()), 0);
    EXPECT_EQ(mask.count(255), 0u) << "rotation " << rotation;
    EXPECT_TRUE(mask.guards_intact()) << "rotation " << rotation;
  }
}

// Turns a one-byte image clockwise by a quarter: (x, y) -> (h - 1 - y, x).
std::vector<unsigned char> quarter_turn(const std::vector<unsigned char>& src, int width, int height) {
  std::vector<unsigned char> dst(src.size());
  for (int y = 0; y < height; ++y) {
    // Rows of the result have length height. For width 3 and height 2, the source pixel (0, 0)
    // goes to index 1, which is (1, 0) in the 2-wide result.
    for (int x = 0; x < width; ++x) dst[static_cast<std::size_t>(x) * height + (height - 1 - y)] = src[y * width + x];
  }
  return dst;
}

double mean_abs_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  double sum = 0;
  // Unsigned bytes promote to int before the subtraction, so std::abs sees signed differences. b
  // must be at least as long as a.
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

TEST(EntryFunctionsWithPhoto, TurnedMaskLinesUpWithTheTurnedFrame) {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> frame = astronaut_frame(width, height, 384);  // 512 x 384, landscape
  ASSERT_FALSE(frame.empty());
  // Two separate contexts keep any state left by one run from affecting the other.
  void* upright = zol_create_context(0);
  void* turned = zol_create_context(0);
  ASSERT_NE(upright, nullptr);
  ASSERT_NE(turned, nullptr);
  std::vector<unsigned char> mask0(static_cast<std::size_t>(width) * height);
  std::vector<unsigned char> mask90(mask0.size());
  EXPECT_EQ(zol_feed_frame(upright, frame.data(), width, height, 0, mask0.data()), 0);
  EXPECT_EQ(zol_feed_frame(turned, frame.data(), width, height, 90, mask90.data()), 0);
  EXPECT_EQ(zol_destroy_context(upright), 0);
  EXPECT_EQ(zol_destroy_context(turned), 0);

  // The network sees the two differently (an upright letterboxed person
  // against a stretched one lying on its side), so the masks agree only
  // roughly, but far better turned clockwise than the other way.
  const std::vector<unsigned char> clockwise = quarter_turn(mask0, width, height);
  // Two more clockwise turns of the clockwise mask make three, which is one anticlockwise turn.
  // The sizes swap each time: 384 wide by 512 high, then back.
  std::vector<unsigned char> anticlockwise = quarter_turn(quarter_turn(clockwise, height, width), width, height);
  const double right = mean_abs_difference(mask90, clockwise);
  const double wrong = mean_abs_difference(mask90, anticlockwise);
  // Masks range from 0 to 255, so a mean difference under 60 is loose agreement. The turn must
  // also be better than the other way by a factor of two.
  EXPECT_LT(right, 60.0) << "the other way: " << wrong;
  EXPECT_LT(right * 2, wrong);
}

TEST(EntryFunctionsLifetime, CreateRefusesUnknownModesAndDestroyAnswers) {
  // Only modes 0 and 1 are accepted, and destroying a null context answers 1.
  for (int mode : {-1, 2, 100}) EXPECT_EQ(zol_create_context(mode), nullptr) << "mode " << mode;
  EXPECT_EQ(zol_destroy_context(nullptr), 1);
  for (int mode : {0, 1}) {
    void* context = zol_create_context(mode);
    ASSERT_NE(context, nullptr) << "mode " << mode;
    EXPECT_EQ(zol_destroy_context(context), 0);
  }
}

TEST(EntryFunctionsLifetime, ContextDestroyedAfterFramesOfChangingSize) {
  // Buffers made for several sizes are all freed (the leak check sees it).
  void* context = zol_create_context(1);
  ASSERT_NE(context, nullptr);
  // The sizes are 32x16, then 48x24, then 32x16 again, all turned 270 degrees, so the buffers
  // change size twice before the context is destroyed.
  for (int size : {32, 48, 32}) {
    std::vector<unsigned char> frame = gradient_frame(size, size / 2);
    std::vector<unsigned char> mask(static_cast<std::size_t>(size) * (size / 2));
    EXPECT_EQ(zol_feed_frame(context, frame.data(), size, size / 2, 270, mask.data()), 0);
  }
  EXPECT_EQ(zol_destroy_context(context), 0);
}

}  // namespace

namespace {

TEST(FrameInfo, RefusesBadArgumentsAndReportsRunsThenReuses) {
  // Sevens in every field make a refusal that writes anything visible.
  zol_frame_info info{7, 7, 7.0};
  EXPECT_EQ(zol_get_frame_info(nullptr, &info), 1);
  void* context = zol_create_context(0);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(zol_get_frame_info(context, nullptr), 1);
  EXPECT_EQ(zol_get_frame_info(context, &info), 1) << "no frame fed yet";
  EXPECT_EQ(info.ran_network, 7) << "a refusal writes nothing";

  // A refused frame is not a frame.
  std::vector<unsigned char> mask(64 * 48);
  std::vector<unsigned char> frame = gradient_frame(64, 48);
  // Rotation 45 is refused, and frame info stays refused afterwards.
  EXPECT_EQ(zol_feed_frame(context, frame.data(), 64, 48, 45, mask.data()), 1);
  EXPECT_EQ(zol_get_frame_info(context, &info), 1);

  // A still clip: the first frame runs the network, later ones reuse the
  // mask between the runs that the minimum rate asks for.
  std::vector<zol_frame_info> seen;
  // Six identical frames are fed, and a snapshot of the info is kept after each one.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(zol_feed_frame(context, frame.data(), 64, 48, 0, mask.data()), 0);
    ASSERT_EQ(zol_get_frame_info(context, &info), 0);
    seen.push_back(info);
  }
  EXPECT_EQ(seen[0].ran_network, 1);
  EXPECT_EQ(seen[0].frames_since_run, 0);
  EXPECT_GT(seen[0].network_ms, 0.0);
  int reused = 0;
  // A frame that ran the network resets frames_since_run to 0. A reused frame adds one to it and
  // keeps the network_ms of the last run.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].ran_network) {
      EXPECT_EQ(seen[i].frames_since_run, 0) << "frame " << i;
    } else {
      ++reused;
      EXPECT_EQ(seen[i].frames_since_run, seen[i - 1].frames_since_run + 1) << "frame " << i;
      EXPECT_EQ(seen[i].network_ms, seen[i - 1].network_ms) << "frame " << i;
    }
  }
  // At least one of frames 1 to 5 must reuse the mask rather than run the network.
  EXPECT_GT(reused, 0);
  zol_destroy_context(context);
}

TEST(HostSettings, RefuseANullContextAndUnknownValues) {
  EXPECT_EQ(zol_set_num_threads(nullptr, 0), 1);
  EXPECT_EQ(zol_set_smoothing(nullptr, 0), 1);
  EXPECT_EQ(zol_set_input_layout(nullptr, 0), 1);
  void* context = zol_create_context(1);
  ASSERT_NE(context, nullptr);
  // A thread count of -1 is refused while 0 is accepted. Smoothing accepts 0 and refuses -1 and 2.
  // Input layout accepts 0 and 1 and refuses the values just outside that range.
  EXPECT_EQ(zol_set_num_threads(context, -1), 1);
  EXPECT_EQ(zol_set_smoothing(context, -1), 1);
  EXPECT_EQ(zol_set_smoothing(context, 2), 1);
  EXPECT_EQ(zol_set_input_layout(context, -1), 1);
  EXPECT_EQ(zol_set_input_layout(context, 2), 1);
  EXPECT_EQ(zol_set_num_threads(context, 0), 0);
  EXPECT_EQ(zol_set_smoothing(context, 0), 0);
  EXPECT_EQ(zol_set_input_layout(context, 0), 0);
  EXPECT_EQ(zol_set_input_layout(context, 1), 0);
  // The layout is set back to 0 after trying 1.
  EXPECT_EQ(zol_set_input_layout(context, 0), 0);
  zol_destroy_context(context);
}

}  // namespace
