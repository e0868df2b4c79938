// The two model classes on the real network: loading by name from the
// bundle, predictions on a photo, the missing-resource message, the feature
// providers, and that predictions allocate nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/models.h"
#include "platform/log.h"
#include "support/png_file.h"
#include "support/tflite_builder.h"

// Defined with the program's counting operator new (allocation_counter.cpp).
long allocation_count();

namespace {

using zol::ml::MLModelConfiguration;
using zol::ml::MLMultiArray;
using zol::ml::MLMultiArrayDataType;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Records whether the variable existed and what it held before changing it, so the destructor
  // can put it back; a null value removes the variable for the scope instead of setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a std::string because the buffer returned by getenv may change
    // once setenv or unsetenv runs below.
    if (const char* old = std::getenv(name)) had_ = true, old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the state from before construction: a variable that existed gets its old value back,
  // even an empty one, and one that did not exist is removed again.
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Holds the caller's pointer, not a copy, so the name passed in must outlive this object; every
  // caller here passes a string literal.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Collects every message given to capture_log, one per line, so a test can compare the whole
// sequence and order of log output in one check; tests clear it before installing the sink.
std::string g_log;
void capture_log(const char* message) { g_log += std::string(message) + "\n"; }

// The portrait part of astronaut.png (columns 76..374, all rows) stretched
// into a planar [3, H, W] tensor of 0..255 values, nearest neighbour.
struct Portrait {
  // Columns 76 through 374 inclusive: 76 + 299 - 1 = 374.
  static constexpr int kLeft = 76;
  static constexpr int kWidth = 299;
};

// Each output pixel takes the source pixel at row y * image.height / height and column kLeft + x *
// kWidth / width, with integer division, so the column never reaches kLeft + kWidth; for width
// 224, x = 223 gives 223 * 299 / 224 = 297 and source column 373.
std::shared_ptr<MLMultiArray> portrait_tensor(int height, int width) {
  const zol::test::RgbImage image = zol::test::read_png_rgb(std::string(ZOL_TEST_SAMPLE_DIR) + "/astronaut.png");
  auto tensor = MLMultiArray::initWithShape({3, height, width}, MLMultiArrayDataType::Float32);
  float* data = tensor->dataPointer();
  // Distance between channel planes: channel c of pixel (y, x) goes to c * plane + y * width + x,
  // turning the image's interleaved RGB bytes into planar channel-first floats.
  const std::size_t plane = std::size_t(height) * width;
  for (int y = 0; y < height; ++y) {
    const int sy = y * image.height / height;
    for (int x = 0; x < width; ++x) {
      const int sx = Portrait::kLeft + x * Portrait::kWidth / width;
      // The PNG rows are image.width pixels of three bytes each, so pixel (sx, sy) starts at (sy *
      // image.width + sx) * 3.
      const std::uint8_t* px = &image.rgb[(std::size_t(sy) * image.width + sx) * 3];
      for (int c = 0; c < 3; ++c) data[c * plane + std::size_t(y) * width + x] = px[c];
    }
  }
  // Values are left at 0..255 with no scaling; any normalisation is up to the model.
  return tensor;
}

// Mean of plane 1 over a box given in fractions of the map.
double mean_box(const float* p, int height, int width, double x0, double y0, double x1, double y1) {
  // Row and column bounds are truncated and the upper ones are exclusive: at 384 x 224 the face
  // box 0.42..0.58 x 0.18..0.30 becomes columns 94..128 and rows 69..114, so n = 35 * 46 = 1610.
  double sum = 0;
  int n = 0;
  for (int y = int(y0 * height); y < int(y1 * height); ++y) {
    for (int x = int(x0 * width); x < int(x1 * width); ++x, ++n) sum += p[std::size_t(y) * width + x];
  }
  return sum / n;
}

// Scales each probability by 255 and truncates, so 1.0 becomes 255 and 0.999 becomes 254; the
// image goes to the test output directory for inspection and no assertion reads it.
void save_mask(const std::string& name, const float* p, int height, int width) {
  std::vector<std::uint8_t> bytes(std::size_t(height) * width);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(p[i] * 255.0f);
  zol::test::write_png_gray(std::string(ZOL_TEST_OUTPUT_DIR) + "/" + name, width, height, bytes.data());
}

// Model must offer initWithConfiguration, a model member with inputShape and outputShape, and
// predictionFromInputnode__0 returning an object with a MobileNetV3_Seg__Softmax__0 array.
template <class Model>
void check_portrait(const char* name, int height, int width) {
  SCOPED_TRACE(name);
  MLModelConfiguration configuration;
  configuration.setComputeUnits(zol::ml::MLComputeUnits::All);
  std::string error;
  auto model = Model::initWithConfiguration(configuration, &error);
  ASSERT_TRUE(model) << error;
  // Shapes are channel-first with no batch: three colour planes in, two probability planes out,
  // both at the model's fixed height and width.
  EXPECT_EQ(model->model->inputShape(), (std::vector<int>{3, height, width}));
  EXPECT_EQ(model->model->outputShape(), (std::vector<int>{2, height, width}));

  auto input = portrait_tensor(height, width);
  auto output = model->predictionFromInputnode__0(input, &error);
  ASSERT_TRUE(output) << error;
  auto array = output->MobileNetV3_Seg__Softmax__0;
  ASSERT_TRUE(array);
  ASSERT_EQ(array->shape(), (std::vector<int>{2, height, width}));
  const std::size_t n = std::size_t(height) * width;
  // Points at plane 1, which the box checks below treat as foreground; the loop requires plane 0
  // to equal 1 - p exactly, bit for bit, not just to within a tolerance.
  const float* p = array->dataPointer() + n;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_GE(p[i], 0.0f);
    ASSERT_LE(p[i], 1.0f);
    ASSERT_EQ(array->dataPointer()[i], 1.0f - p[i]) << i;
  }
  save_mask(std::string(name) + "_astronaut_mask.png", p, height, width);

  // Face, torso: foreground. Two top corners: background (the wall and the
  // flag's edge).
  EXPECT_GT(mean_box(p, height, width, 0.42, 0.18, 0.58, 0.30), 0.9) << "face";
  // Torso box: columns 20% to 55% and rows 70% to 92% of the map.
  EXPECT_GT(mean_box(p, height, width, 0.20, 0.70, 0.55, 0.92), 0.9) << "torso";
  // The corner boxes cover 12% of the width and 8% of the height at each top corner.
  EXPECT_LT(mean_box(p, height, width, 0.00, 0.00, 0.12, 0.08), 0.1) << "top left";
  EXPECT_LT(mean_box(p, height, width, 0.88, 0.00, 1.00, 0.08), 0.1) << "top right";

  // The same input again gives the same output, in the same object.
  std::vector<float> first(array->dataPointer(), array->dataPointer() + 2 * n);
  // A second prediction on the same input must return the very same output object, and its
  // contents must match the copy taken in first, since that object's buffer is rewritten in place
  // by each call.
  auto again = model->predictionFromInputnode__0(input, &error);
  EXPECT_EQ(again.get(), output.get());
  EXPECT_EQ(std::vector<float>(array->dataPointer(), array->dataPointer() + 2 * n), first);
}

// bokeh runs at 384 x 224 and bokeh_small at 320 x 192, matching the shapes each model reports.
TEST(ModelClasses, PortraitPhotoAtBothSizes) {
  check_portrait<bokeh>("bokeh", 384, 224);
  check_portrait<bokeh_small>("bokeh_small", 320, 192);
}

// The warm call stays outside the counted window so one-time setup is not counted; the three calls
// after it must leave allocation_count unchanged, including anything the returned output holds.
TEST(ModelClasses, PredictionAllocatesNothing) {
  MLModelConfiguration configuration;
  auto model = bokeh_small::initWithConfiguration(configuration);
  ASSERT_TRUE(model);
  auto input = MLMultiArray::initWithShape({3, 320, 192}, MLMultiArrayDataType::Float32);
  // Fills the input with the repeating ramp 0, 1, ..., 255, so the network sees varied data
  // without a photo.
  for (std::size_t i = 0; i < input->count(); ++i) input->dataPointer()[i] = float(i % 256);
  ASSERT_TRUE(model->predictionFromInputnode__0(input));  // warm
  const long before = allocation_count();
  for (int i = 0; i < 3; ++i) {
    auto output = model->predictionFromInputnode__0(input);
    ASSERT_TRUE(output);
    ASSERT_TRUE(output->MobileNetV3_Seg__Softmax__0);
  }
  EXPECT_EQ(allocation_count() - before, 0);
}

// All compute units against CPUOnly on the same portrait: the two masks may differ by at most 1e-5
// per element rather than being bit-identical.
TEST(ModelClasses, SingleThreadGivesTheSameMask) {
  MLModelConfiguration all, one;
  one.setComputeUnits(zol::ml::MLComputeUnits::CPUOnly);
  auto a = bokeh_small::initWithConfiguration(all);
  auto b = bokeh_small::initWithConfiguration(one);
  ASSERT_TRUE(a && b);
  auto input = portrait_tensor(320, 192);
  // The returned output pointer is a temporary; pa stays usable only because the model keeps its
  // output object alive between calls, as the reuse check in check_portrait shows.
  const float* pa = a->predictionFromInputnode__0(input)->MobileNetV3_Seg__Softmax__0->dataPointer();
  const float* pb = b->predictionFromInputnode__0(input)->MobileNetV3_Seg__Softmax__0->dataPointer();
  float worst = 0;
  for (std::size_t i = 0; i < 2u * 320 * 192; ++i) worst = std::max(worst, std::fabs(pa[i] - pb[i]));
  EXPECT_LE(worst, 1e-5f);
}

// The bundle directory points at an empty temporary folder, so every lookup fails; the log sink is
// swapped for capture_log and restored before the checks on the models.
TEST(ModelClasses, MissingResourceLogsAndReturnsNull) {
  const std::string empty = zol::test::make_temp_dir("empty_bundle");
  ScopedEnv env("ZOL_MODEL_DIR", empty.c_str());
  g_log.clear();
  auto previous = zol::platform::set_log_sink(capture_log);
  std::string error;
  auto large = bokeh::initWithConfiguration(MLModelConfiguration(), &error);
  // The error string is exactly the logged message, with no trailing newline.
  EXPECT_EQ(error, "Could not load bokeh.mlmodelc in the bundle resource");
  auto small = bokeh_small::initWithConfiguration(MLModelConfiguration());
  // The third expected log line comes from this call: URLOfModelInThisBundle logs the same message
  // and returns an empty string when the resource is absent.
  EXPECT_EQ(bokeh::URLOfModelInThisBundle(), "");
  zol::platform::set_log_sink(previous);
  EXPECT_FALSE(large);
  EXPECT_FALSE(small);
  EXPECT_EQ(g_log,
            "Could not load bokeh.mlmodelc in the bundle resource\n"
            "Could not load bokeh_small.mlmodelc in the bundle resource\n"
            "Could not load bokeh.mlmodelc in the bundle resource\n");
}

// The bundle exists but holds three bytes that are not a valid network, so loading fails with an
// error that names model.tflite.
TEST(ModelClasses, BrokenResourceIsALoadErrorWithoutLog) {
  const std::string dir = zol::test::make_temp_dir("broken_bundle");
  zol::test::write_model_bundle(dir, "bokeh", {1, 2, 3});
  ScopedEnv env("ZOL_MODEL_DIR", dir.c_str());
  std::string error;
  EXPECT_FALSE(bokeh::initWithConfiguration(MLModelConfiguration(), &error));
  EXPECT_NE(error.find("model.tflite"), std::string::npos) << error;
}

// Builds a network whose output is the logistic of a weighted sum of the three scaled input
// channels plus a bias, so every output value can be checked by hand.
TEST(ModelClasses, SyntheticBundleAndWrongInput) {
  const std::string dir = zol::test::make_temp_dir("logistic_bundle");
  zol::test::write_pixel_logistic_model(dir, "bokeh", 1.0f, -2.0f, 0.5f, 0.25f);
  ScopedEnv env("ZOL_MODEL_DIR", dir.c_str());
  // The resource path is the bundle directory joined with the model name and the .mlmodelc suffix.
  EXPECT_EQ(bokeh::URLOfModelInThisBundle(), dir + "/bokeh.mlmodelc");
  auto model = bokeh::initWithConfiguration(MLModelConfiguration());
  ASSERT_TRUE(model);
  // The bokeh class reports its own 384 x 224 input shape for this synthetic file too.
  EXPECT_EQ(model->model->inputShape(), (std::vector<int>{3, 384, 224}));

  std::string error;
  auto wrong = MLMultiArray::initWithShape({3, 320, 192}, MLMultiArrayDataType::Float32);
  // An input of the wrong shape is refused, and the error names the expected shape; a null input
  // is refused as well.
  EXPECT_FALSE(model->predictionFromInputnode__0(wrong, &error));
  EXPECT_NE(error.find("[3, 384, 224]"), std::string::npos) << error;
  EXPECT_FALSE(model->predictionFromInputnode__0(nullptr, &error));

  auto input = MLMultiArray::initWithShape({3, 384, 224}, MLMultiArrayDataType::Float32);
  const std::size_t n = 384 * 224;
  // Each channel gets a different pattern so that swapping channels would change the logit; at i =
  // 97 the values are 97, 13 and 32.
  for (std::size_t i = 0; i < n; ++i) {
    input->dataPointer()[i] = float(i % 256);
    input->dataPointer()[n + i] = float((i / 7) % 256);
    input->dataPointer()[2 * n + i] = float((i / 3) % 256);
  }
  auto output = model->predictionFromInputnode__0(input);
  ASSERT_TRUE(output);
  const float* p = output->MobileNetV3_Seg__Softmax__0->dataPointer() + n;
  // Checks every 97th pixel; at i = 97 the logit is (97 - 26 + 16) / 255 + 0.25 ≈ 0.591, giving
  // about 0.644.
  for (std::size_t i = 0; i < n; i += 97) {
    const float* in = input->dataPointer();
    // Inputs are divided by 255 before the weights, so the check expects the model to map 0..255
    // onto 0..1 first.
    const double logit = 1.0 * in[i] / 255 - 2.0 * in[n + i] / 255 + 0.5 * in[2 * n + i] / 255 + 0.25;
    EXPECT_NEAR(p[i], 1.0 / (1.0 + std::exp(-logit)), 1e-5) << i;
  }
}

// Each input and output class exposes only its own single feature name; asking for any other name,
// including an empty one, gives a value that tests false.
TEST(ModelClasses, FeatureProviders) {
  auto array = MLMultiArray::initWithShape({1}, MLMultiArrayDataType::Float32);
  const bokehInput input(array);
  EXPECT_EQ(input.featureNames(), std::vector<std::string>{"inputnode__0"});
  EXPECT_EQ(input.featureValueForName("inputnode__0").multiArrayValue(), array);
  EXPECT_FALSE(input.featureValueForName("MobileNetV3_Seg__Softmax__0"));
  const bokeh_smallOutput output(array);
  EXPECT_EQ(output.featureNames(), std::vector<std::string>{"MobileNetV3_Seg__Softmax__0"});
  EXPECT_EQ(output.featureValueForName("MobileNetV3_Seg__Softmax__0").multiArrayValue(), array);
  EXPECT_FALSE(output.featureValueForName("inputnode__0"));
  const bokeh_smallInput small_input(array);
  EXPECT_FALSE(small_input.featureValueForName(""));
  const bokehOutput large_output(array);
  EXPECT_TRUE(large_output.featureValueForName("MobileNetV3_Seg__Softmax__0"));
}

// The environment variable wins over the build-tree directory; the inner scope restores it before
// the outer ScopedEnv removes it.
TEST(ModelBundle, EnvironmentThenBuildTree) {
  {
    ScopedEnv env("ZOL_MODEL_DIR", "/some/where");
    EXPECT_EQ(zol::ml::model_bundle_directory(), "/some/where");
  }
  ScopedEnv env("ZOL_MODEL_DIR", nullptr);
  EXPECT_EQ(zol::ml::model_bundle_directory(), ZOL_TEST_MODEL_DIR);
}

// An empty shape, a zero or negative dimension, and a product of 2^90 elements that cannot be held
// are all refused with an error.
TEST(MultiArray, RefusesImpossibleShapes) {
  std::string error;
  EXPECT_FALSE(MLMultiArray::initWithShape({}, MLMultiArrayDataType::Float32, &error));
  EXPECT_FALSE(MLMultiArray::initWithShape({3, 0, 4}, MLMultiArrayDataType::Float32, &error));
  EXPECT_FALSE(MLMultiArray::initWithShape({3, -1}, MLMultiArrayDataType::Float32, &error));
  EXPECT_FALSE(MLMultiArray::initWithShape({1 << 30, 1 << 30, 1 << 30}, MLMultiArrayDataType::Float32, &error));
  auto ok = MLMultiArray::initWithShape({3, 5, 7}, MLMultiArrayDataType::Float32, &error);
  ASSERT_TRUE(ok);
  // 3 * 5 * 7 = 105 elements, and the last one, index 104, starts at zero.
  EXPECT_EQ(ok->count(), 105u);
  EXPECT_EQ(ok->dataPointer()[104], 0.0f);
}

}  // namespace
