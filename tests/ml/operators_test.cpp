// Each supported operator on tiny synthetic networks (odd sizes, strides,
// both paddings, broadcasting), run by the runtime and by the plain
// reference interpreter; and networks rebuilt at another input size.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include "platform/ml/network.h"
#include "reference_interpreter.h"
#include "support/tflite_builder.h"

namespace zol {
namespace test {
namespace {

// A fixed seed, so weights and inputs are the same on every run; MatchTheReference prints it.
constexpr unsigned kSeed = 20240611;

// A builder with seeded random weights.
struct Net {
  TfliteBuilder b;
  // Each Net seeds its own generator, so two builds that make the same sequence of weight calls
  // get the same values, whatever the tensor sizes.
  std::mt19937 rng{kSeed};
  // One counter shared by weights, halfWeights and t keeps every tensor name unique ("w0", "t1",
  // "h2" and so on).
  int n = 0;

  // Draws count values uniformly from [-scale, scale) out of this Net's stream, so each call
  // advances it.
  std::vector<float> random(std::size_t count, float scale) {
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(count);
    for (float& x : v) x = u(rng);
    return v;
  }
  // Product of the dimensions; an empty shape gives 1.
  static std::size_t count(const std::vector<int>& shape) {
    std::size_t c = 1;
    for (int d : shape) c *= std::size_t(d);
    return c;
  }
  int weights(const std::vector<int>& shape, float scale = 1.0f) {
    return b.constant("w" + std::to_string(n++), shape, random(count(shape), scale));
  }
  // Stores the random values as float16 constants; the operator case that uses these describes
  // them as sitting behind DEQUANTIZE.
  int halfWeights(const std::vector<int>& shape, float scale = 1.0f) {
    return b.constantHalf("h" + std::to_string(n++), shape, random(count(shape), scale));
  }
  int t(const std::vector<int>& shape) { return b.tensor("t" + std::to_string(n++), shape); }
  // Always named "input" and always NHWC with batch 1 and three channels; each network calls this
  // once.
  int input(int h, int w) { return b.tensor("input", {1, h, w, 3}); }
  // A 1x1 convolution to c channels.
  int project(int x, const std::vector<int>& shape, int c) {
    const int out = t({1, shape[1], shape[2], c});
    // Convolution weights are laid out {out channels, kernel height, kernel width, in channels}.
    b.conv2d(x, weights({c, 1, 1, shape[3]}), weights({c}), out, kValid, 1, 1);
    return out;
  }
};

struct RunResult {
  float max_diff = 0;
  std::vector<int> output_shape;
};

// Runs `file` with the runtime at height x width (0: stored size) and
// `reference_file` with the reference interpreter on the same input.
RunResult run_both(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& reference_file,
                   int height = 0, int width = 0) {
  // Height and width of 0 keep the stored size; threads are turned off for this comparison.
  RunResult result;
  ml::Network::Options options;
  options.height = height;
  options.width = width;
  options.threads = false;
  std::string error;
  auto network = ml::Network::loadFromMemory(file.data(), file.size(), options, &error);
  EXPECT_TRUE(network) << error;
  // After a failed load the result keeps max_diff 0 and an empty shape; the EXPECT_TRUE above has
  // already failed the test.
  if (!network) return result;
  const int h = network->inputHeight(), w = network->inputWidth();
  // The input uses a second stream (kSeed + 1), separate from the weights, and whole values
  // 0..255.
  std::mt19937 rng(kSeed + 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<float> planes(3 * std::size_t(h) * w);
  for (float& x : planes) x = float(byte(rng));
  const std::size_t n = std::size_t(network->outputHeight()) * network->outputWidth();
  // Two planes of output H x W, pre-filled with -7 so any element the runtime leaves unwritten
  // shows up as a large difference.
  std::vector<float> output(2 * n, -7.0f);
  EXPECT_TRUE(network->bindOutput(output.data(), &error)) << error;
  network->prepareInput(planes.data());
  EXPECT_TRUE(network->invoke());
  network->finishOutput();

  // The reference gets the NHWC tensor the runtime actually fed to the network, not the planar
  // input, so both interpreters start from the same data whatever prepareInput did to it.
  const float* nhwc = network->runtimeInput();
  const RefTensor ref = reference_run(reference_file, std::vector<float>(nhwc, nhwc + 3 * std::size_t(h) * w));
  result.output_shape = ref.shape;
  EXPECT_EQ(ref.shape, (std::vector<int>{1, network->outputHeight(), network->outputWidth(),
                                         network->outputChannels()}));
  const int channels = network->outputChannels();
  for (std::size_t i = 0; i < n; ++i) {
    // For a one-channel network the runtime puts the network's channel in plane 1 and exactly 1
    // minus it in plane 0; only plane 1 is compared with the reference.
    if (channels == 1) {
      result.max_diff = std::max(result.max_diff, std::fabs(output[n + i] - ref.data[i]));
      EXPECT_EQ(output[i], 1.0f - output[n + i]);
    } else {
      for (int c = 0; c < 2; ++c) {
        // The runtime output is planar and the reference is interleaved: with n = 35, pixel 3 of
        // channel 1 is output[38] against ref.data[7]; only the first two channels are compared.
        result.max_diff = std::max(result.max_diff, std::fabs(output[c * n + i] - ref.data[2 * i + c]));
      }
    }
  }
  return result;
}

struct OperatorCase {
  // Shown in the trace and in the printed table of differences.
  const char* name;
  // Builds a fresh Net each time it is called, so the weights come from the start of the seeded
  // stream.
  std::function<std::vector<std::uint8_t>()> build;
};

std::vector<OperatorCase> operator_cases() {
  std::vector<OperatorCase> cases;
  cases.push_back({"conv 3x3 SAME stride 1, RELU", [] {
                     Net m;
                     const int x = m.input(7, 5), out = m.t({1, 7, 5, 2});
                     m.b.conv2d(x, m.weights({2, 3, 3, 3}), m.weights({2}), out, kSame, 1, 1, kActRelu);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"conv 3x3 VALID stride 2", [] {
                     Net m;
                     // VALID with stride 2: (9 - 3) / 2 + 1 = 4 rows and (8 - 3) / 2 + 1 = 3
                     // columns.
                     const int x = m.input(9, 8), out = m.t({1, 4, 3, 2});
                     m.b.conv2d(x, m.weights({2, 3, 3, 3}), m.weights({2}), out, kValid, 2, 2);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"conv 5x5 SAME strides 2x1, odd sizes", [] {
                     Net m;
                     // The first stride argument is the width stride: 9 columns at stride 2 under
                     // SAME give 5, and 11 rows at stride 1 stay 11.
                     const int x = m.input(11, 9), out = m.t({1, 11, 5, 1});
                     m.b.conv2d(x, m.weights({1, 5, 5, 3}), m.weights({1}), out, kSame, 2, 1);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"conv 3x3 dilated 2 SAME, RELU6, no bias", [] {
                     Net m;
                     const int x = m.input(10, 7), out = m.t({1, 10, 7, 2});
                     // -1 means no bias tensor; weights scaled by 8 on inputs up to 255 push many
                     // sums past 6, so the RELU6 clamp is exercised, and the last two arguments
                     // set dilation 2.
                     m.b.conv2d(x, m.weights({2, 3, 3, 3}, 8.0f), -1, out, kSame, 1, 1, kActRelu6, 2, 2);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"conv with float16 weights behind DEQUANTIZE, RELU_N1_TO_1", [] {
                     Net m;
                     // SAME with stride 2 halves 6 x 6 to 3 x 3.
                     const int x = m.input(6, 6), out = m.t({1, 3, 3, 2});
                     m.b.conv2d(x, m.halfWeights({2, 3, 3, 3}), m.halfWeights({2}), out, kSame, 2, 2, kActReluN1To1);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"depthwise 3x3 SAME stride 2", [] {
                     Net m;
                     const int x = m.input(9, 6), d = m.t({1, 5, 3, 3});
                     // The last argument is the depth multiplier; depthwise weights are {1, kernel
                     // height, kernel width, channels times multiplier}.
                     m.b.depthwiseConv2d(x, m.weights({1, 3, 3, 3}), m.weights({3}), d, kSame, 2, 2, 1);
                     const int out = m.project(d, {1, 5, 3, 3}, 2);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"depthwise 5x5 VALID multiplier 2, RELU", [] {
                     Net m;
                     // VALID 5x5 on 8 x 9 gives 4 x 5, and multiplier 2 turns 3 channels into 6.
                     const int x = m.input(8, 9), d = m.t({1, 4, 5, 6});
                     m.b.depthwiseConv2d(x, m.weights({1, 5, 5, 6}), m.weights({6}), d, kValid, 1, 1, 2, kActRelu);
                     const int out = m.project(d, {1, 4, 5, 6}, 2);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"ADD and MUL broadcast over channels and pixels", [] {
                     Net m;
                     const int x = m.input(5, 7), t = m.project(x, {1, 5, 7, 3}, 4);
                     const int g = m.t({1, 1, 1, 4});
                     // Pool arguments run stride width, stride height, filter width, filter
                     // height; a 7 x 5 window and stride over the 5 x 7 map gives one value per
                     // channel.
                     m.b.averagePool2d(t, g, kValid, 7, 5, 7, 5);
                     const int s = m.t({1, 5, 7, 4}), p = m.t({1, 5, 7, 4}), q = m.t({1, 5, 7, 4});
                     const int r = m.t({1, 5, 7, 4});
                     // Broadcasts g over every pixel, then p multiplies by a per-channel vector, q
                     // puts the small operand first, and r adds a {1, 1, 1, 4} constant on the
                     // left, so broadcasting is tested on both sides.
                     m.b.add(t, g, s, kActRelu);
                     m.b.mul(s, m.weights({4}), p);
                     m.b.mul(g, p, q);
                     m.b.add(m.weights({1, 1, 1, 4}), q, r);
                     const int out = m.project(r, {1, 5, 7, 4}, 2);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"HARD_SWISH, RELU, RELU6, LOGISTIC", [] {
                     Net m;
                     const int x = m.input(4, 6), t = m.t({1, 4, 6, 2});
                     // Weights scaled by 12 and bias by 4 spread the pre-activations widely, so
                     // the piecewise activations below see large inputs.
                     m.b.conv2d(x, m.weights({2, 1, 1, 3}, 12.0f), m.weights({2}, 4.0f), t, kValid, 1, 1);
                     const int h = m.t({1, 4, 6, 2}), r = m.t({1, 4, 6, 2}), r6 = m.t({1, 4, 6, 2});
                     const int s = m.t({1, 4, 6, 2}), out = m.t({1, 4, 6, 2});
                     m.b.builtin(kOpHardSwish, {t}, {h});
                     m.b.builtin(kOpRelu, {t}, {r});
                     m.b.builtin(kOpRelu6, {h}, {r6});
                     m.b.add(r, r6, s);
                     m.b.builtin(kOpLogistic, {s}, {out});
                     return m.b.finish({x}, {out});
                   }});
  // SAME with stride 2 gives ceil(9 / 2) = 5 rows and ceil(7 / 2) = 4 columns; per the case name,
  // windows at the border divide by the number of real pixels only.
  cases.push_back({"AVERAGE_POOL 3x3 SAME stride 2 (padding not counted)", [] {
                     Net m;
                     const int x = m.input(9, 7), t = m.project(x, {1, 9, 7, 3}, 2), out = m.t({1, 5, 4, 2});
                     m.b.averagePool2d(t, out, kSame, 2, 2, 3, 3);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"AVERAGE_POOL 2x3 VALID strides 2x1, RELU", [] {
                     Net m;
                     const int x = m.input(8, 6), t = m.project(x, {1, 8, 6, 3}, 2), out = m.t({1, 4, 4, 2});
                     // With the same argument order, a 2-row 3-column window at strides 2 and 1
                     // gives (8 - 2) / 2 + 1 = 4 rows and (6 - 3) + 1 = 4 columns.
                     m.b.averagePool2d(t, out, kValid, 1, 2, 3, 2, kActRelu);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"MEAN over height and width", [] {
                     Net m;
                     const int x = m.input(6, 5), t = m.project(x, {1, 6, 5, 3}, 2), g = m.t({1, 1, 1, 2});
                     const int out = m.t({1, 6, 5, 2});
                     // Averages over axes 1 and 2 with dims kept, giving {1, 1, 1, 2}; the MUL
                     // then broadcasts it back over the map.
                     m.b.mean(t, m.b.constantInt32("axes", {2}, {1, 2}), g, true);
                     m.b.mul(t, g, out);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"RESIZE_BILINEAR x2 half-pixel centres", [] {
                     Net m;
                     const int x = m.input(5, 3), t = m.project(x, {1, 5, 3, 3}, 2), out = m.t({1, 10, 6, 2});
                     // The two flags are align_corners then half-pixel centres; the next two cases
                     // set only align_corners, then neither.
                     m.b.resizeBilinear(t, m.b.constantInt32("size", {2}, {10, 6}), out, false, true);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"RESIZE_BILINEAR x3 aligned corners", [] {
                     Net m;
                     const int x = m.input(5, 4), t = m.project(x, {1, 5, 4, 3}, 2), out = m.t({1, 15, 12, 2});
                     m.b.resizeBilinear(t, m.b.constantInt32("size", {2}, {15, 12}), out, true, false);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"RESIZE_BILINEAR x2 legacy", [] {
                     Net m;
                     const int x = m.input(3, 5), t = m.project(x, {1, 3, 5, 3}, 2), out = m.t({1, 6, 10, 2});
                     m.b.resizeBilinear(t, m.b.constantInt32("size", {2}, {6, 10}), out, false, false);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"transposed convolution 2x2 stride 2 SAME", [] {
                     Net m;
                     const int x = m.input(5, 3), out = m.t({1, 10, 6, 2});
                     // The transposed convolutions pass 1 in the cases named SAME and 2 in those
                     // named VALID, then the two strides; SAME with stride 2 doubles 5 x 3 to 10 x
                     // 6.
                     m.b.transposeConvBias(x, m.weights({2, 2, 2, 3}), m.weights({2}), out, 1, 2, 2);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"transposed convolution 3x3 stride 2 SAME", [] {
                     Net m;
                     const int x = m.input(4, 3), out = m.t({1, 8, 6, 1});
                     m.b.transposeConvBias(x, m.weights({1, 3, 3, 3}), m.weights({1}), out, 1, 2, 2);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"transposed convolution 3x3 stride 2 VALID", [] {
                     Net m;
                     const int x = m.input(3, 4), out = m.t({1, 7, 9, 2});
                     // VALID gives (in - 1) * stride + kernel: (3 - 1) * 2 + 3 = 7 rows and (4 -
                     // 1) * 2 + 3 = 9 columns.
                     m.b.transposeConvBias(x, m.weights({2, 3, 3, 3}), m.weights({2}), out, 2, 2, 2);
                     return m.b.finish({x}, {out});
                   }});
  cases.push_back({"transposed convolution 1x1 stride 2 (gaps)", [] {
                     Net m;
                     const int x = m.input(3, 3), out = m.t({1, 6, 6, 2});
                     // A 1x1 kernel at stride 2 leaves output positions that no input pixel
                     // reaches, so those hold only the bias.
                     m.b.transposeConvBias(x, m.weights({2, 1, 1, 3}), m.weights({2}), out, 2, 2, 2);
                     return m.b.finish({x}, {out});
                   }});
  return cases;
}

TEST(Operators, MatchTheReference) {
  std::printf("random weights and inputs: seed %u\n", kSeed);
  for (const OperatorCase& c : operator_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> file = c.build();
    // The same bytes go to both interpreters at the stored size.
    const RunResult r = run_both(file, file);
    std::printf("  %-60s max |diff| %.2g\n", c.name, double(r.max_diff));
    EXPECT_LE(r.max_diff, 1e-5f);
  }
}

// A small encoder-decoder with every size-dependent operator, stored at
// height x width.
std::vector<std::uint8_t> size_dependent_network(int h, int w, bool use_mean) {
  // Halves the size with a stride-2 convolution, gates the channels by a whole-map average, then
  // doubles back up two ways and adds a full-size skip branch; h and w must be even for the
  // declared shapes to fit.
  Net m;
  const int x = m.input(h, w);
  const int e = m.t({1, h / 2, w / 2, 4}), a = m.t({1, h / 2, w / 2, 4});
  m.b.conv2d(x, m.halfWeights({4, 3, 3, 3}), m.halfWeights({4}), e, kSame, 2, 2);
  m.b.builtin(kOpHardSwish, {e}, {a});
  const int g = m.t({1, 1, 1, 4}), gate = m.t({1, 1, 1, 4}), s = m.t({1, h / 2, w / 2, 4});
  if (use_mean) {
    // The axes are listed as {2, 1}, the reverse of the MEAN case above.
    m.b.mean(a, m.b.constantInt32("axes", {2}, {2, 1}), g, true);
  } else {
    // A window and stride equal to the whole half-size map reduce it to 1 x 1.
    m.b.averagePool2d(a, g, kValid, w / 2, h / 2, w / 2, h / 2);
  }
  m.b.builtin(kOpLogistic, {g}, {gate});
  m.b.mul(a, gate, s);
  const int up = m.t({1, h, w, 4}), dec = m.t({1, h, w, 2}), tr = m.t({1, h, w, 2}), sum = m.t({1, h, w, 2});
  m.b.resizeBilinear(s, m.b.constantInt32("size", {2}, {h, w}), up, false, true);
  m.b.conv2d(up, m.weights({2, 1, 1, 4}), m.weights({2}), dec, kValid, 1, 1);
  // The transposed convolution with stride 2 brings h / 2 back to h, matching the resize branch so
  // the ADD shapes agree.
  m.b.transposeConvBias(s, m.weights({2, 2, 2, 4}), m.weights({2}), tr, 1, 2, 2);
  m.b.add(dec, tr, sum);
  const int skip = m.project(x, {1, h, w, 3}, 2), joined = m.t({1, h, w, 2});
  m.b.add(sum, skip, joined);
  const int out = m.t({1, h, w, 2});
  m.b.builtin(kOpLogistic, {joined}, {out});
  return m.b.finish({x}, {out});
}

TEST(Operators, RebuiltAtAnotherSize) {
  // Whole-map pooling becomes global pooling and the resize keeps its
  // factor: the file stored at 8x8, run at 12x20, must equal the same
  // network stored at 12x20.
  for (bool use_mean : {false, true}) {
    SCOPED_TRACE(use_mean ? "MEAN" : "AVERAGE_POOL_2D");
    // The same sequence of weight calls at both sizes draws the same random values from the shared
    // seed, so the 8x8 file run at 12 x 20 and the file built at 12 x 20 hold identical weights.
    const RunResult r = run_both(size_dependent_network(8, 8, use_mean), size_dependent_network(12, 20, use_mean),
                                 12, 20);
    EXPECT_EQ(r.output_shape, (std::vector<int>{1, 12, 20, 2}));
    EXPECT_LE(r.max_diff, 1e-5f);
  }
}

TEST(Operators, SizesThatDoNotLineUpAreRefused) {
  // 10 rows -> 5 by the stride-2 convolution, then x2 back to 10; 9 rows
  // give 5 and then 10, which the ADD with the 9-row skip branch refuses.
  const std::vector<std::uint8_t> file = size_dependent_network(8, 8, false);
  ml::Network::Options options;
  options.height = 9;
  options.width = 8;
  std::string error;
  EXPECT_FALSE(ml::Network::loadFromMemory(file.data(), file.size(), options, &error));
  // The error must name the refused size and mention an operator.
  EXPECT_NE(error.find("9"), std::string::npos) << error;
  EXPECT_NE(error.find("operator"), std::string::npos) << error;
  options.height = 10;
  // Height 10 halves to 5 and doubles back to 10, so the shapes line up and loading succeeds.
  EXPECT_TRUE(ml::Network::loadFromMemory(file.data(), file.size(), options, &error)) << error;
}

TEST(Operators, HalfPrecisionConversion) {
  // Every float16 value round-trips through the builder's encoder and the
  // loader's decoder as the reference decoder says.
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    // Each 16-bit pattern, including 0x8000, must encode back to itself, so the sign of negative
    // zero is kept; NaN patterns are skipped.
    const float f = half_to_float_reference(std::uint16_t(h));
    if (std::isnan(f)) continue;
    ASSERT_EQ(float_to_half(f), h) << std::hex << h;
  }
  EXPECT_EQ(float_to_half(1.0f + 1.0f / 4096), 0x3c00);  // ties to even
  // 1e6 is above the largest finite half value, 65504, and becomes 0x7c00, positive infinity.
  EXPECT_EQ(float_to_half(1e6f), 0x7c00);
}

}  // namespace
}  // namespace test
}  // namespace zol
