// Broken and hostile network files: each is a load error with a message
// that names the fault, never a crash or an out-of-bounds read (these tests
// are meant to run under AddressSanitizer too).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "platform/ml/network.h"
#include "support/tflite_builder.h"

namespace zol {
namespace test {
namespace {

// Loads a network from bytes with threads off; height and width stay 0 unless a case passes a
// size. The error string is cleared first, so a message left from an earlier load cannot satisfy a
// later check. A null result means the load failed.
std::unique_ptr<ml::Network> load(const std::vector<std::uint8_t>& bytes, std::string* error, int height = 0,
                                  int width = 0) {
  ml::Network::Options options;
  options.height = height;
  options.width = width;
  options.threads = false;
  error->clear();
  return ml::Network::loadFromMemory(bytes.data(), bytes.size(), options, error);
}

// The smallest valid network: 1x1 convolution and LOGISTIC.
struct Tiny {
  // Members initialize in declaration order, so b must stay first: each later initializer adds a
  // tensor or constant to it and keeps the index it returns.
  TfliteBuilder b;
  int x = b.tensor("input", {1, 4, 4, 3});
  int w = b.constant("weights", {1, 1, 1, 3}, {0.5f, -1.0f, 2.0f});
  int bias = b.constant("bias", {1}, {0.1f});
  int logit = b.tensor("logit", {1, 4, 4, 1});
  int out = b.tensor("output", {1, 4, 4, 1});
  // Adds the 1x1 convolution, which maps the three input channels to the one-channel logit, and
  // the LOGISTIC. It then builds the file with x as the graph input and out as its output.
  std::vector<std::uint8_t> finish() {
    b.conv2d(x, w, bias, logit, kValid, 1, 1);
    b.builtin(kOpLogistic, {logit}, {out});
    return b.finish({x}, {out});
  }
};

// A full-size network, read from the directory named by ZOL_TEST_MODEL_DIR.
const std::string kGeneral = std::string(ZOL_TEST_MODEL_DIR) + "/bokeh.mlmodelc/model.tflite";

TEST(HostileFiles, EmptyMissingAndNotANetwork) {
  std::string error;
  // Each failure must name its cause. The empty buffer must mention "empty", the four bytes TFL3
  // with nothing after them must mention TFL3, and the missing path must be quoted in the message.
  EXPECT_FALSE(load({}, &error));
  EXPECT_NE(error.find("empty"), std::string::npos) << error;
  EXPECT_FALSE(load({'T', 'F', 'L', '3'}, &error));
  EXPECT_NE(error.find("TFL3"), std::string::npos) << error;
  EXPECT_FALSE(ml::Network::load("/nonexistent/model.tflite", {}, &error));
  EXPECT_NE(error.find("/nonexistent/model.tflite"), std::string::npos) << error;
  // A directory that exists but is not a file must still fail with some message; its wording is
  // not pinned.
  const std::string dir = make_temp_dir("hostile");
  EXPECT_FALSE(ml::Network::load(dir, {}, &error));  // a folder, not a file
  EXPECT_FALSE(error.empty());
}

TEST(HostileFiles, TruncatedAnywhere) {
  // Every prefix of a small network, and a spread of prefixes of the real
  // one.
  Tiny tiny;
  const std::vector<std::uint8_t> small = tiny.finish();
  std::string error;
  // The whole file must load first, so each failure below comes from the cut alone.
  ASSERT_TRUE(load(small, &error)) << error;
  // Every length from 0 up to one byte short of the whole file is tried.
  for (std::size_t size = 0; size < small.size(); ++size) {
    const std::vector<std::uint8_t> cut(small.begin(), small.begin() + std::ptrdiff_t(size));
    ASSERT_FALSE(load(cut, &error)) << size;
    ASSERT_FALSE(error.empty()) << size;
  }
  const std::vector<std::uint8_t> real = read_file(kGeneral);
  // Steps by a 97th of the real file's size, so about 97 prefixes from 1 byte upward are loaded.
  for (std::size_t size = 1; size < real.size(); size += real.size() / 97) {
    const std::vector<std::uint8_t> cut(real.begin(), real.begin() + std::ptrdiff_t(size));
    ASSERT_FALSE(load(cut, &error)) << size;
    ASSERT_FALSE(error.empty()) << size;
  }
}

TEST(HostileFiles, RandomBytesAndCorruption) {
  const unsigned seed = 1234567;
  // The fixed seed is printed so a failing run can be replayed.
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::string error;
  for (int round = 0; round < 200; ++round) {
    // Each buffer has a length from 0 to 4095 bytes, filled with random content.
    std::vector<std::uint8_t> bytes(std::size_t(rng() % 4096));
    for (auto& byte : bytes) byte = std::uint8_t(rng());
    // Only odd rounds get the identifier, so the even rounds almost always stop at the identifier
    // check while the odd ones reach the parsing behind it.
    if (round % 2 && bytes.size() >= 8) std::memcpy(&bytes[4], "TFL3", 4);  // past the identifier check
    ASSERT_FALSE(load(bytes, &error)) << round;
    ASSERT_FALSE(error.empty());
  }
  // Corrupted bytes of valid networks: a load may succeed (a changed weight
  // is still a network) but must never crash or read out of bounds.
  Tiny tiny;
  const std::vector<std::uint8_t> files[] = {tiny.finish(), read_file(kGeneral)};
  int loaded = 0;
  for (const auto& file : files) {
    // 150 rounds for the tiny file and 40 for the real one make up the 190 in the final message.
    // That total holds as long as the tiny file is at most 10000 bytes and the real one is larger.
    const int rounds = file.size() > 10000 ? 40 : 150;  // the real network takes longer to build
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::uint8_t> bytes = file;
      // Four random positions are overwritten per round; a position can repeat, so fewer bytes may
      // change.
      for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = std::uint8_t(rng());
      // A corrupted load may fail or succeed. Only a failure must carry a message, and successes
      // are just counted.
      if (!load(bytes, &error)) {
        ASSERT_FALSE(error.empty());
      } else {
        ++loaded;
      }
    }
  }
  std::printf("%d of 190 corrupted networks still loaded\n", loaded);
}

// One named fault. build makes the bytes when the case runs, message must appear in the error, and
// height and width are forwarded to load as the requested input size.
struct BrokenCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> build;
  const char* message;  // part of the expected error
  int height = 0, width = 0;
};

std::vector<BrokenCase> broken_cases() {
  // Each case below varies Tiny or a bare graph so that one specific check fails and its message
  // fragment can be matched.
  std::vector<BrokenCase> cases;
  cases.push_back({"unsupported builtin operator", [] {
                     Tiny t;
                     const int pooled = t.b.tensor("pooled", {1, 4, 4, 3});
                     t.b.builtin(kOpMaxPool2D, {t.x}, {pooled});
                     return t.finish();
                   },
                   "MAX_POOL_2D"});
  cases.push_back({"unknown custom operator", [] {
                     Tiny t;
                     t.b.custom("FancyUpsample", {t.x}, {t.b.tensor("u", {1, 8, 8, 3})}, {});
                     return t.finish();
                   },
                   "FancyUpsample"});
  cases.push_back({"weights buffer index out of range", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), out = b.tensor("output", {1, 4, 4, 1});
                     // The weights refer to buffer 77, which the file does not contain.
                     b.conv2d(x, b.rawTensor("weights", {1, 1, 1, 3}, kFloat32, 77), -1, out, kValid, 1, 1);
                     return b.finish({x}, {out});
                   },
                   "buffer 77"});
  cases.push_back({"weights buffer too short for the shape", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), out = b.tensor("output", {1, 4, 4, 1});
                     // A float32 shape of 1 x 1 x 1 x 3 needs 12 bytes, but the buffer holds 4,
                     // which the message must report.
                     const int w = b.rawTensor("weights", {1, 1, 1, 3}, kFloat32, b.buffer({0, 0, 128, 63}));
                     b.conv2d(x, w, -1, out, kValid, 1, 1);
                     return b.finish({x}, {out});
                   },
                   "'weights' has 4 bytes"});
  cases.push_back({"operator input index out of range", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), out = b.tensor("output", {1, 4, 4, 1});
                     // Index 9999 refers to no tensor in this graph.
                     b.builtin(kOpRelu, {9999}, {out});
                     return b.finish({x}, {out});
                   },
                   "out of range"});
  cases.push_back({"graph output index out of range", [] {
                     Tiny t;
                     // Tiny::finish adds its two operators; its bytes are dropped, and the file is
                     // built again with output index -5.
                     t.finish();
                     return t.b.finish({t.x}, {-5});
                   },
                   "output refers to a missing tensor"});
  cases.push_back({"impossible dimension", [] {
                     TfliteBuilder b;
                     // The negative dimension -4 must be quoted in the message.
                     const int x = b.tensor("input", {1, 4, -4, 3}), out = b.tensor("output", {1, 4, 4, 3});
                     b.builtin(kOpRelu, {x}, {out});
                     return b.finish({x}, {out});
                   },
                   "impossible dimension -4"});
  cases.push_back({"huge tensor", [] {
                     TfliteBuilder b;
                     // 60000 * 60000 * 3 is 10.8 billion elements.
                     const int x = b.tensor("input", {1, 60000, 60000, 3}), out = b.tensor("output", {1, 4, 4, 3});
                     b.builtin(kOpRelu, {x}, {out});
                     return b.finish({x}, {out});
                   },
                   "too large"});
  cases.push_back({"stored shape contradicts the operator", [] {
                     TfliteBuilder b;
                     // A 1x1 convolution with stride 1 on a 4 x 4 input computes 4 x 4 x 1, but
                     // the output is stored as 5 x 4 x 1. The message must state the computed
                     // shape.
                     const int x = b.tensor("input", {1, 4, 4, 3}), out = b.tensor("output", {1, 5, 4, 1});
                     b.conv2d(x, b.constant("w", {1, 1, 1, 3}, {1, 1, 1}), -1, out, kValid, 1, 1);
                     return b.finish({x}, {out});
                   },
                   "computes [1, 4, 4, 1]"});
  cases.push_back({"weights with the wrong input channels", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), out = b.tensor("output", {1, 4, 4, 1});
                     // The weights take two input channels, while the input has three.
                     b.conv2d(x, b.constant("w", {1, 1, 1, 2}, {1, 1}), -1, out, kValid, 1, 1);
                     return b.finish({x}, {out});
                   },
                   "do not match"});
  cases.push_back({"kernel larger than the input", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 2, 2, 3}), out = b.tensor("output", {1, 1, 1, 1});
                     // With no padding, a 3 x 3 kernel cannot fit a 2 x 2 input.
                     b.conv2d(x, b.constant("w", {1, 3, 3, 3}, std::vector<float>(27, 1.0f)), -1, out, kValid, 1, 1);
                     return b.finish({x}, {out});
                   },
                   "smaller than the kernel"});
  cases.push_back({"zero stride", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), out = b.tensor("output", {1, 4, 4, 1});
                     // The first stride argument is 0, combined with kSame padding.
                     b.conv2d(x, b.constant("w", {1, 1, 1, 3}, {1, 1, 1}), -1, out, kSame, 0, 1);
                     return b.finish({x}, {out});
                   },
                   "impossible stride"});
  cases.push_back({"tensor used before it is computed", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), mid = b.tensor("mid", {1, 4, 4, 1});
                     const int out = b.tensor("output", {1, 4, 4, 1});
                     // The RELU that reads mid is added before the convolution that writes mid.
                     b.builtin(kOpRelu, {mid}, {out});
                     b.conv2d(x, b.constant("w", {1, 1, 1, 3}, {1, 1, 1}), -1, mid, kValid, 1, 1);
                     return b.finish({x}, {out});
                   },
                   "'mid' is used before it is computed"});
  cases.push_back({"tensor written twice", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), out = b.tensor("output", {1, 4, 4, 1});
                     b.conv2d(x, b.constant("w", {1, 1, 1, 3}, {1, 1, 1}), -1, out, kValid, 1, 1);
                     // RELU6 writes out, which the convolution has already written.
                     b.builtin(kOpRelu6, {out}, {out});
                     return b.finish({x}, {out});
                   },
                   "written more than once"});
  cases.push_back({"output never computed", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), mid = b.tensor("mid", {1, 4, 4, 3});
                     const int out = b.tensor("output", {1, 4, 4, 1});
                     // Only mid is computed; no operator writes out.
                     b.builtin(kOpRelu, {x}, {mid});
                     return b.finish({x}, {out});
                   },
                   "no operator computes the output"});
  cases.push_back({"four-channel input", [] {
                     TfliteBuilder b;
                     // The graph input has four channels where the message expects three.
                     const int x = b.tensor("input", {1, 4, 4, 4}), out = b.tensor("output", {1, 4, 4, 4});
                     b.builtin(kOpRelu, {x}, {out});
                     return b.finish({x}, {out});
                   },
                   "[1, H, W, 3]"});
  cases.push_back({"DEQUANTIZE of a computed tensor", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), mid = b.tensor("mid", {1, 4, 4, 3});
                     const int out = b.tensor("output", {1, 4, 4, 1});
                     // DEQUANTIZE is applied to the graph input rather than to a stored constant.
                     b.builtin(kOpDequantize, {x}, {mid});
                     b.conv2d(mid, b.constant("w", {1, 1, 1, 3}, {1, 1, 1}), -1, out, kValid, 1, 1);
                     return b.finish({x}, {out});
                   },
                   "DEQUANTIZE"});
  cases.push_back({"transposed convolution with short options", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), out = b.tensor("output", {1, 8, 8, 1});
                     b.custom("Convolution2DTransposeBias",
                              {x, b.constant("w", {1, 2, 2, 3}, std::vector<float>(12, 1.0f)), b.constant("b", {1}, {0})},
                              {out}, {1, 0, 0, 0});
                     return b.finish({x}, {out});
                   },
                   "12 bytes"});
  cases.push_back({"resize by a fraction", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), up = b.tensor("up", {1, 6, 6, 3});
                     const int out = b.tensor("output", {1, 6, 6, 1});
                     // Resizing 4 x 4 to 6 x 6 is a factor of 1.5.
                     b.resizeBilinear(x, b.constantInt32("size", {2}, {6, 6}), up, false, true);
                     b.conv2d(up, b.constant("w", {1, 1, 1, 3}, {1, 1, 1}), -1, out, kValid, 1, 1);
                     return b.finish({x}, {out});
                   },
                   "not a whole multiple"});
  cases.push_back({"MEAN over channels", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), out = b.tensor("output", {1, 4, 4, 1});
                     // Axis 3 of [1, 4, 4, 3] is the channel axis.
                     b.mean(x, b.constantInt32("axes", {1}, {3}), out, true);
                     return b.finish({x}, {out});
                   },
                   "axes"});
  cases.push_back({"unsupported fused activation", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 4, 4, 3}), out = b.tensor("output", {1, 4, 4, 1});
                     // The convolution fuses kActTanh, which must be reported as fused activation
                     // 4.
                     b.conv2d(x, b.constant("w", {1, 1, 1, 3}, {1, 1, 1}), -1, out, kValid, 1, 1, kActTanh);
                     return b.finish({x}, {out});
                   },
                   "fused activation 4"});
  cases.push_back({"an upsampling chain that outgrows memory at the requested size", [] {
                     TfliteBuilder b;
                     const int x = b.tensor("input", {1, 2, 2, 3}), up = b.tensor("up", {1, 128, 128, 3});
                     const int out = b.tensor("output", {1, 128, 128, 1});
                     // The resize goes from 2 x 2 to 128 x 128, 64 times per side. Loaded at a
                     // requested 1024 x 1024 input, the chain must be refused as too large.
                     b.resizeBilinear(x, b.constantInt32("size", {2}, {128, 128}), up, false, true);
                     b.conv2d(up, b.constant("w", {1, 1, 1, 3}, {1, 1, 1}), -1, out, kValid, 1, 1);
                     return b.finish({x}, {out});
                   },
                   "too large", 1024, 1024});
  // At a requested 100 x 100 input the real network must fail with a broadcast error.
  cases.push_back({"the real network at a size that does not line up", [] { return read_file(kGeneral); },
                   "cannot broadcast", 100, 100});
  // A requested height of -3 must be named as an impossible input size.
  cases.push_back({"an impossible requested size", [] { return read_file(kGeneral); }, "impossible input size",
                   -3, 224});
  return cases;
}

TEST(HostileFiles, FaultsAreNamed) {
  for (const BrokenCase& c : broken_cases()) {
    SCOPED_TRACE(c.name);
    std::string error;
    // The case's bytes are built here and loaded at its requested size; on failure the fragment
    // check prints the whole message.
    EXPECT_FALSE(load(c.build(), &error, c.height, c.width));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace test
}  // namespace zol
