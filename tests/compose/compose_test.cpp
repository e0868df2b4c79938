// The compositor: the person over a background blurred from background
// pixels only, or over another image.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compose/compose_test_util.h"
#include "kernels/kernel_test_util.h"
#include "zol/compose.h"

// Defined by the test program's counting operator new, which increments a counter on every new,
// nothrow or not.
long allocation_count();

namespace {

using zol_test::Picture;
using zol_test::Scene;

// The deleter ensures each compositor is destroyed on every exit path, including an ASSERT that
// returns from the test early.
struct CompositorDeleter {
  void operator()(void* c) const { zol_compositor_destroy(c); }
};
using CompositorPtr = std::unique_ptr<void, CompositorDeleter>;

CompositorPtr make_compositor() { return CompositorPtr(zol_compositor_create()); }

// The mask rows are packed, with mask stride equal to the frame width, while out keeps its own
// stride.
int blur(void* compositor, const Picture& frame, const std::vector<std::uint8_t>& mask, float strength,
         Picture& out) {
  return zol_compose_blur(compositor, frame.bytes.data(), frame.width, frame.height, frame.channels, frame.stride,
                          mask.data(), frame.width, strength, out.bytes.data(), out.stride);
}

// The blur radius at strength 1 is 5 % of the shorter side.
double blur_radius(int width, int height, float strength) { return 0.05 * strength * std::min(width, height); }

// Sum of squared differences between neighbouring colour bytes of the
// pixels `take` selects (with their right and lower neighbours).
template <typename Take>
double detail_energy(const Picture& p, Take take) {
  // Only pixels that are selected together with their right and lower neighbours count. The last
  // row and column have no such neighbours and are skipped, as is any byte past the third (alpha).
  double sum = 0;
  for (int y = 0; y + 1 < p.height; ++y) {
    for (int x = 0; x + 1 < p.width; ++x) {
      if (!take(x, y) || !take(x + 1, y) || !take(x, y + 1)) continue;
      for (int c = 0; c < 3; ++c) {
        const double dx = p.at(x + 1, y, c) - p.at(x, y, c);
        const double dy = p.at(x, y + 1, c) - p.at(x, y, c);
        sum += dx * dx + dy * dy;
      }
    }
  }
  return sum;
}

// ------------------------------------------------------------ no halo

// The person's own colour never reaches the blurred background: two frames
// that differ only where the mask is 255 give the same background.
TEST(ComposeBlur, PersonColourDoesNotReachTheBackground) {
  const int width = 320;
  const int height = 240;
  const float strength = 1.0f;
  // At strength 1 on 320 x 240 the radius is 0.05 * 240 = 12 pixels.
  const double radius = blur_radius(width, height, strength);
  const Scene scene{width, height, 70.0, 6.0};
  const std::vector<std::uint8_t> mask = scene.mask();
  const Picture background = zol_test::textured_background(width, height, 3);
  // The two person colours are far apart in every channel, so any of the person's colour that
  // leaks into the background shows as a large difference.
  const std::uint8_t magenta[3] = {250, 20, 240};
  const std::uint8_t green[3] = {10, 235, 15};
  const Picture a = zol_test::paint_person(scene, background, magenta);
  const Picture b = zol_test::paint_person(scene, background, green);

  CompositorPtr compositor = make_compositor();
  Picture out_a(width, height, 3), out_b(width, height, 3);
  ASSERT_EQ(blur(compositor.get(), a, mask, strength, out_a), ZOL_COMPOSE_OK);
  ASSERT_EQ(blur(compositor.get(), b, mask, strength, out_b), ZOL_COMPOSE_OK);

  // Builds a predicate over background pixels (mask 0) whose scene distance lies in [from, to];
  // from and to are captured by value because the outer call returns before the predicate is used.
  auto in_band = [&](double from, double to) {
    return [&, from, to](int x, int y) {
      const double d = scene.distance(x, y);
      return mask[static_cast<std::size_t>(y) * width + x] == 0 && d >= from && d <= to;
    };
  };
  // With radius 12 these bands are 0..24 px and 0..6 px from the outline.
  const double ours = zol_test::mean_difference(out_a, out_b, in_band(0, 2 * radius));
  const double ours_near = zol_test::mean_difference(out_a, out_b, in_band(0, radius / 2));
  // The straightforward composite with the same standard deviation.
  const double sigma = radius / 2;
  const Picture whole_a = zol_test::whole_frame_blur_composite(a, mask, sigma);
  const Picture whole_b = zol_test::whole_frame_blur_composite(b, mask, sigma);
  const double whole = zol_test::mean_difference(whole_a, whole_b, in_band(0, 2 * radius));
  const double whole_near = zol_test::mean_difference(whole_a, whole_b, in_band(0, radius / 2));
  std::ostringstream figures;
  figures << "mean background difference within " << 2 * radius << " px of the outline: compositor " << ours
          << " (" << ours_near << " within " << radius / 2 << " px), whole-frame blur " << whole << " ("
          << whole_near << ")";
  // The figures go into the test's recorded properties and to stdout, so they can be read even
  // when the test passes.
  RecordProperty("halo", figures.str());
  std::cout << figures.str() << "\n";
  // The compositor must differ by under one level on average near the outline.
  EXPECT_LT(ours, 1.0) << figures.str();
  EXPECT_LT(ours_near, 1.0) << figures.str();
  // The measure sees a halo when there is one.
  EXPECT_GT(whole, 3.0) << figures.str();
}

// ------------------------------------------------------------ the blur blurs

TEST(ComposeBlur, DetailOfTheBackgroundFallsWithStrength) {
  const int width = 320;
  const int height = 240;
  const Scene scene{width, height, 50.0, 4.0};
  const std::vector<std::uint8_t> mask = scene.mask();
  const std::uint8_t colour[3] = {90, 120, 200};
  const Picture frame = zol_test::paint_person(scene, zol_test::textured_background(width, height, 3), colour);
  // Only pixels more than 4 px from the outline count, which leaves the soft edge out of the
  // measure.
  auto background = [&](int x, int y) { return scene.distance(x, y) > 4; };
  CompositorPtr compositor = make_compositor();

  Picture out(width, height, 3);
  ASSERT_EQ(blur(compositor.get(), frame, mask, 0.0f, out), ZOL_COMPOSE_OK);
  // Strength 0 must return the frame byte for byte.
  EXPECT_EQ(out.bytes, frame.bytes) << "strength 0 gives the frame back";
  double previous = detail_energy(frame, background);
  // Each stronger setting must cut the background's detail energy by at least 30 % from the
  // previous one; the first is measured against the unblurred frame.
  for (float strength : {0.02f, 0.25f, 0.5f, 1.0f}) {
    SCOPED_TRACE(strength);
    ASSERT_EQ(blur(compositor.get(), frame, mask, strength, out), ZOL_COMPOSE_OK);
    const double energy = detail_energy(out, background);
    EXPECT_LT(energy, previous * 0.7);
    previous = energy;
  }
  // The person stays sharp: where the mask is 255 the frame shows through.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixels with mask 255 must equal the frame exactly, whatever the strength.
      if (mask[static_cast<std::size_t>(y) * width + x] != 255) continue;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.at(x, y, c), frame.at(x, y, c));
    }
  }
}

// Deep inside the person there is no background weight; the nearest
// background colour stands in (no black hole, no colour of the person).
TEST(ComposeBlur, PersonInteriorTakesTheNearestBackground) {
  const int width = 160;
  const int height = 120;
  Picture frame(width, height, 3);
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The 20 columns at x < 20 are background (mask 0, blue 200); the rest is person (mask 240,
      // green 200).
      const bool person = x >= 20;  // weight 0 from mask 240 on
      mask[static_cast<std::size_t>(y) * width + x] = person ? 240 : 0;
      const std::uint8_t colour[3] = {0, std::uint8_t(person ? 200 : 0), std::uint8_t(person ? 0 : 200)};
      for (int c = 0; c < 3; ++c) frame.at(x, y, c) = colour[c];
    }
  }
  CompositorPtr compositor = make_compositor();
  Picture out(width, height, 3);
  ASSERT_EQ(blur(compositor.get(), frame, mask, 1.0f, out), ZOL_COMPOSE_OK);
  // The background is uniform red-blue 200, so everywhere the blend is
  // frame x 240 + 200 x 15, rounded.
  const int blue = (200 * 15 + 127) / 255;
  // blue = 3127 / 255 = 12 and green = 48127 / 255 = 188: the person weighs 240 and the background
  // 255 - 240 = 15.
  const int green = (200 * 240 + 127) / 255;
  // These points lie 20 to 139 px inside the person, well beyond the 6 px radius (5 % of 120); 159
  // is the last column.
  for (int x : {40, 100, 159}) {
    EXPECT_EQ(out.at(x, 60, 2), blue) << "x " << x;
    EXPECT_EQ(out.at(x, 60, 1), green) << "x " << x;
  }
}

// A mask without background: the plain blur of the frame is the background.
TEST(ComposeBlur, MaskWithoutBackgroundUsesThePlainBlur) {
  const int width = 64;
  const int height = 48;
  // Every byte of the frame, alpha included, is 77, so the blur of the frame is 77 everywhere and
  // so is any mix of frame and blur.
  Picture frame(width, height, 4, 8, 77);
  const std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height, 254);
  CompositorPtr compositor = make_compositor();
  Picture out(width, height, 4, 8, 0);
  ASSERT_EQ(blur(compositor.get(), frame, mask, 1.0f, out), ZOL_COMPOSE_OK);
  for (int y = 0; y < height; ++y) {
    // Only the width * 4 pixel bytes are checked; row padding is not.
    for (int x = 0; x < width * 4; ++x) ASSERT_EQ(out.row(y)[x], 77) << x << "," << y;
  }
}

// ------------------------------------------------------------ replacement

TEST(ComposeReplace, MaskIsTheOpacityOfThePerson) {
  const int width = 256;
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    // Frame, background and out have different paddings, so their strides differ.
    Picture frame(width, 2, channels, 5), background(width, 2, channels, 3), out(width, 2, channels, 1);
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * 2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < width; ++x) {
        // The mask equals x, so each row holds every mask value 0..255 once.
        mask[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(x);
        for (int c = 0; c < channels; ++c) {
          // Row 0 holds constant colours (200 + c over 10 * c); row 1 holds opposing ramps.
          frame.at(x, y, c) = static_cast<std::uint8_t>(y ? 255 - x : 200 + c);
          background.at(x, y, c) = static_cast<std::uint8_t>(y ? x : 10 * c);
        }
      }
    }
    CompositorPtr compositor = make_compositor();
    ASSERT_EQ(zol_compose_replace(compositor.get(), frame.bytes.data(), width, 2, channels, frame.stride,
                                  mask.data(), width, background.bytes.data(), background.stride,
                                  out.bytes.data(), out.stride),
              ZOL_COMPOSE_OK);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          // The result must be rounded to nearest: at x = 128 in row 1, (127 * 128 + 128 * 127 +
          // 127) / 255 = 32639 / 255 = 127.
          const int expected = (frame.at(x, y, c) * x + background.at(x, y, c) * (255 - x) + 127) / 255;
          ASSERT_EQ(out.at(x, y, c), expected) << "mask " << x << " row " << y;
        }
        if (channels == 4) {
          // Alpha comes from the frame, never from the background.
          ASSERT_EQ(out.at(x, y, 3), frame.at(x, y, 3));
        }
      }
    }
  }
}

// ------------------------------------------------------------ every level alike

TEST(ComposeLevels, EveryLevelGivesTheScalarBytes) {
  std::mt19937 rng = zol_test::seeded_rng("compose levels");
  struct Shape {
    int width, height, channels, padding, mask_padding;
  };
  // Widths straddle 32, 64, 128 and 256, and both frame and mask rows carry varied padding.
  const Shape shapes[] = {{1, 1, 3, 0, 0},     {7, 5, 3, 1, 3},     {31, 9, 4, 0, 1},   {33, 17, 3, 7, 0},
                          {64, 40, 4, 4, 5},   {97, 61, 3, 2, 0},   {131, 71, 4, 12, 9}, {257, 50, 3, 0, 2},
                          {333, 201, 4, 3, 0}, {640, 360, 3, 5, 7}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + "x" + std::to_string(s.channels) +
                 " +" + std::to_string(s.padding) + " mask +" + std::to_string(s.mask_padding));
    const int mask_stride = s.width + s.mask_padding;
    Picture frame(s.width, s.height, s.channels, s.padding), background(s.width, s.height, s.channels, 3);
    for (auto& v : frame.bytes) v = static_cast<std::uint8_t>(rng());
    for (auto& v : background.bytes) v = static_cast<std::uint8_t>(rng());
    // Mostly 0 and 255 with soft patches, like a real mask.
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(mask_stride) * s.height);
    for (std::size_t i = 0; i < mask.size(); ++i) {
      const unsigned r = rng() % 4;
      mask[i] = r == 0 ? 0 : r == 1 ? 255 : static_cast<std::uint8_t>(rng());
    }
    auto blur_into = [&](void* compositor, const Picture& frame, float strength, Picture& out) {
      return zol_compose_blur(compositor, frame.bytes.data(), s.width, s.height, s.channels, frame.stride,
                              mask.data(), mask_stride, strength, out.bytes.data(), out.stride);
    };
    for (float strength : {0.3f, 0.5f, 1.0f}) {
      SCOPED_TRACE(strength);
      std::vector<std::uint8_t> expected_blur, expected_replace;
      // The comparison needs for_each_level to visit kScalar before any other level; otherwise
      // expected_blur is still empty when the first comparison runs.
      zol_test::for_each_level([&](zol::cpu::Level level) {
        // A fresh compositor per level, so scratch left by one level cannot carry into another.
        CompositorPtr compositor = make_compositor();
        // Out has one more byte of padding than the frame, filled with 0xA5, so writes past the
        // pixels show.
        Picture out(s.width, s.height, s.channels, s.padding + 1, 0xA5);
        ASSERT_EQ(blur_into(compositor.get(), frame, strength, out), ZOL_COMPOSE_OK);
        // The frame is passed as both input and output; the result must equal the separate output.
        Picture in_place = frame;
        ASSERT_EQ(blur_into(compositor.get(), in_place, strength, in_place), ZOL_COMPOSE_OK);
        Picture replaced = frame;
        // Replace also runs in place, frame and out being the same buffer.
        ASSERT_EQ(zol_compose_replace(compositor.get(), replaced.bytes.data(), s.width, s.height, s.channels,
                                      replaced.stride, mask.data(), mask_stride, background.bytes.data(),
                                      background.stride, replaced.bytes.data(), replaced.stride),
                  ZOL_COMPOSE_OK);
        // Padding bytes stay as they were.
        for (int y = 0; y < s.height; ++y) {
          for (int x = s.width * s.channels; x < out.stride; ++x) ASSERT_EQ(out.row(y)[x], 0xA5);
          for (int x = 0; x < s.width * s.channels; ++x) {
            ASSERT_EQ(in_place.row(y)[x], out.row(y)[x]) << "in place differs at " << x << "," << y;
          }
        }
        if (level == zol::cpu::kScalar) {
          expected_blur = out.bytes;
          expected_replace = replaced.bytes;
        } else {
          EXPECT_EQ(out.bytes, expected_blur);
          EXPECT_EQ(replaced.bytes, expected_replace);
        }
      });
    }
  }
}

// ------------------------------------------------------------ arguments

TEST(ComposeArguments, BadArgumentsAreRefusedAndOutIsUntouched) {
  const int width = 16;
  const int height = 8;
  // 48 bytes per packed 3-channel row.
  const int row = width * 3;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(row) * height, 100);
  std::vector<std::uint8_t> background(frame.size(), 50);
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height, 128);
  CompositorPtr compositor = make_compositor();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    bool null_compositor, null_frame, null_mask, null_background, null_out;
    int width, height, channels, stride, mask_stride, background_stride, out_stride;
    float strength;
    // The table expects 1 for a null pointer, 2 for a size, 3 for a channel count, 4 for a stride
    // and 5 for a strength.
    int blur_code, replace_code;  // -1: not applicable
  };
  const Case cases[] = {
      {"null compositor", true, false, false, false, false, width, height, 3, row, width, row, row, 0.5f, 1, 1},
      {"null frame", false, true, false, false, false, width, height, 3, row, width, row, row, 0.5f, 1, 1},
      {"null mask", false, false, true, false, false, width, height, 3, row, width, row, row, 0.5f, 1, 1},
      {"null background", false, false, false, true, false, width, height, 3, row, width, row, row, 0.5f, -1, 1},
      {"null out", false, false, false, false, true, width, height, 3, row, width, row, row, 0.5f, 1, 1},
      {"zero width", false, false, false, false, false, 0, height, 3, row, width, row, row, 0.5f, 2, 2},
      {"negative height", false, false, false, false, false, width, -1, 3, row, width, row, row, 0.5f, 2, 2},
      {"one channel", false, false, false, false, false, width, height, 1, row, width, row, row, 0.5f, 3, 3},
      {"five channels", false, false, false, false, false, width, height, 5, row, width, row, row, 0.5f, 3, 3},
      {"short frame rows", false, false, false, false, false, width, height, 3, row - 1, width, row, row, 0.5f, 4,
       4},
      {"short mask rows", false, false, false, false, false, width, height, 3, row, width - 1, row, row, 0.5f, 4,
       4},
      {"short background rows", false, false, false, false, false, width, height, 3, row, width, row - 1, row,
       0.5f, -1, 4},
      {"short out rows", false, false, false, false, false, width, height, 3, row, width, row, row - 3, 0.5f, 4,
       4},
      {"negative stride", false, false, false, false, false, width, height, 3, -row, width, row, row, 0.5f, 4, 4},
      {"4 channels in 3-channel rows", false, false, false, false, false, width, height, 4, row, width, row, row,
       0.5f, 4, 4},
      {"strength below 0", false, false, false, false, false, width, height, 3, row, width, row, row, -0.01f, 5,
       -1},
      {"strength above 1", false, false, false, false, false, width, height, 3, row, width, row, row, 1.01f, 5,
       -1},
      {"strength NaN", false, false, false, false, false, width, height, 3, row, width, row, row, nan, 5, -1},
      {"strength infinite", false, false, false, false, false, width, height, 3, row, width, row, row,
       std::numeric_limits<float>::infinity(), 5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh guarded buffer per case; untouched() checks that a refused call wrote nothing.
    zol_test::Guarded<std::uint8_t> out(frame.size() + 64);
    void* comp = c.null_compositor ? nullptr : compositor.get();
    const std::uint8_t* f = c.null_frame ? nullptr : frame.data();
    const std::uint8_t* m = c.null_mask ? nullptr : mask.data();
    const std::uint8_t* b = c.null_background ? nullptr : background.data();
    std::uint8_t* o = c.null_out ? nullptr : out.data();
    if (c.blur_code >= 0) {
      EXPECT_EQ(zol_compose_blur(comp, f, c.width, c.height, c.channels, c.stride, m, c.mask_stride, c.strength, o,
                                 c.out_stride),
                c.blur_code);
      EXPECT_TRUE(out.untouched());
    }
    if (c.replace_code >= 0) {
      EXPECT_EQ(zol_compose_replace(comp, f, c.width, c.height, c.channels, c.stride, m, c.mask_stride, b,
                                    c.background_stride, o, c.out_stride),
                c.replace_code);
      EXPECT_TRUE(out.untouched());
    }
  }
}

// out may be the frame itself, but not overlap an input otherwise.
TEST(ComposeArguments, OverlappingOutIsRefused) {
  const int width = 16;
  const int height = 8;
  const int row = width * 3;
  // The frame has one extra row so that frame.data() + row with height rows stays inside the
  // buffer.
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(row) * (height + 1), 100);
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height, 128);
  CompositorPtr compositor = make_compositor();
  const std::vector<std::uint8_t> before = frame;
  // One row down: writing row y would overwrite frame row y + 1 unread.
  EXPECT_EQ(zol_compose_blur(compositor.get(), frame.data(), width, height, 3, row, mask.data(), width, 0.5f,
                             frame.data() + row, row),
            ZOL_COMPOSE_ERR_OVERLAP);
  // Same start but stride row + 3: out row 1 begins at byte 51, so its writes reach frame row 2
  // (from byte 96) before that row is read. Counting as the frame itself needs the same stride
  // too.
  EXPECT_EQ(zol_compose_blur(compositor.get(), frame.data(), width, height, 3, row, mask.data(), width, 0.5f,
                             frame.data(), row + 3),
            ZOL_COMPOSE_ERR_OVERLAP);
  // The background is the frame one row down, while out is the frame; out then overlaps an input
  // other than the frame.
  EXPECT_EQ(zol_compose_replace(compositor.get(), frame.data(), width, height, 3, row, mask.data(), width,
                                frame.data() + row, row, frame.data(), row),
            ZOL_COMPOSE_ERR_OVERLAP);
  // All three refused calls leave the frame's bytes as they were.
  EXPECT_EQ(frame, before);
}

// ------------------------------------------------------------ scratch reuse

TEST(ComposeMemory, NoAllocationAfterTheFirstFrameOfASize) {
  const int width = 320;
  const int height = 180;
  for (int channels : {3, 4}) {
    Picture frame = zol_test::textured_background(width, height, channels);
    Picture out(width, height, channels);
    const std::vector<std::uint8_t> mask = Scene{width, height, 50.0, 5.0}.mask();
    CompositorPtr compositor = make_compositor();
    // The first frame of a size may allocate scratch; counting starts after it.
    ASSERT_EQ(blur(compositor.get(), frame, mask, 0.5f, out), ZOL_COMPOSE_OK);
    const long before = allocation_count();
    // Each strength gives a different radius, and none may allocate.
    for (float strength : {0.01f, 0.5f, 1.0f, 0.2f}) {
      ASSERT_EQ(blur(compositor.get(), frame, mask, strength, out), ZOL_COMPOSE_OK);
    }
    // Smaller frames fit in the same scratch.
    ASSERT_EQ(zol_compose_blur(compositor.get(), frame.bytes.data(), width / 2, height / 3, channels, frame.stride,
                               mask.data(), width, 1.0f, out.bytes.data(), out.stride),
              ZOL_COMPOSE_OK);
    // Across the four strengths and the smaller frame, not one allocation is allowed.
    EXPECT_EQ(allocation_count(), before);
  }
}

}  // namespace
