// The model runtime on the real network at the engine's two sizes: one
// prediction through the model class, the bare XNNPACK invoke, zol's own
// input/output copies, and the time to build the graph.
//
// Arguments: height, width, threads (0 = one thread, 1 = the hardware
// threads).

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <random>
#include <string>

#include "engine/models.h"
#include "platform/ml/network.h"

namespace {

// ZOL_BENCH_MODEL_DIR is a macro from the build; the path names the tflite file inside the model
// directory.
const std::string kNetwork = std::string(ZOL_BENCH_MODEL_DIR) + "/bokeh.mlmodelc/model.tflite";

// Three planes of height*width values in 0..255 from seed 7; 384x224 gives 258,048 floats.
std::vector<float> random_planes(int height, int width) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<float> planes(3 * std::size_t(height) * width);
  for (float& v : planes) v = float(byte(rng));
  return planes;
}

// Holds the network together with the input and output buffers whose pointers it is given, so the
// buffers live exactly as long as the network.
struct Loaded {
  std::unique_ptr<zol::ml::Network> network;
  std::vector<float> planes, output;
};

// Arguments are read as range(0) the height, range(1) the width and range(2) the thread flag. On
// failure the network is null, callers skip, and the error text is dropped.
Loaded load(const benchmark::State& state) {
  Loaded loaded;
  zol::ml::Network::Options options;
  options.height = int(state.range(0));
  options.width = int(state.range(1));
  options.threads = state.range(2) != 0;
  std::string error;
  loaded.network = zol::ml::Network::load(kNetwork, options, &error);
  if (!loaded.network) return loaded;
  loaded.planes = random_planes(options.height, options.width);
  // Two output planes of height*width floats.
  loaded.output.resize(2 * std::size_t(options.height) * options.width);
  // Output binding and input preparation happen once here, outside any timed loop, so the invoke
  // benchmark finds its input already in place.
  loaded.network->bindOutput(loaded.output.data(), &error);
  loaded.network->prepareInput(loaded.planes.data());
  return loaded;
}

// Builds labels such as "224x384, 1 thread(s)"; the thread count is the one the network reports.
void set_labels(benchmark::State& state, const zol::ml::Network& network) {
  state.SetLabel(std::to_string(state.range(1)) + "x" + std::to_string(state.range(0)) + ", " +
                 std::to_string(network.threadCount()) + " thread(s)");
}

void args(benchmark::internal::Benchmark* b) {
  // Four runs: 384x224 and 320x192, each with threads set to 0 and to 1.
  for (int threads : {0, 1}) {
    b->Args({384, 224, threads});
    b->Args({320, 192, threads});
  }
  // Wall time sets iteration counts and reported time, and the process's CPU time across all
  // threads is measured as well, so threaded runs show both.
  b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

// The whole prediction as the engine requests it.
void BM_Prediction(benchmark::State& state) {
  zol::ml::MLModelConfiguration configuration;
  // The thread argument selects All compute units when non-zero and CPUOnly otherwise.
  configuration.setComputeUnits(state.range(2) ? zol::ml::MLComputeUnits::All : zol::ml::MLComputeUnits::CPUOnly);
  configuration.setInputSize(int(state.range(0)), int(state.range(1)));
  std::string error;
  auto model = zol::ml::MLModel::modelWithContentsOfURL(std::string(ZOL_BENCH_MODEL_DIR) + "/bokeh.mlmodelc",
                                                         configuration, &error);
  // SkipWithError returns void, so its call can be returned directly.
  if (!model) return state.SkipWithError(error.c_str());
  auto input = zol::ml::MLMultiArray::initWithShape(model->inputShape(), zol::ml::MLMultiArrayDataType::Float32);
  const std::vector<float> planes = random_planes(int(state.range(0)), int(state.range(1)));
  // Copied into the input array once, before the loop, so the timed loop does not include this
  // copy.
  std::copy(planes.begin(), planes.end(), input->dataPointer());
  bokehInput features(input);
  for (auto _ : state) {
    // Each iteration creates a new output object and releases it, both inside the timing.
    auto output = model->predictionFromFeatures(features);
    benchmark::DoNotOptimize(output.get());
  }
  state.SetLabel(std::to_string(state.range(1)) + "x" + std::to_string(state.range(0)));
}
BENCHMARK(BM_Prediction)->Apply(args);

// XNNPACK alone.
void BM_BareInvoke(benchmark::State& state) {
  Loaded loaded = load(state);
  if (!loaded.network) return state.SkipWithError("cannot load the network");
  for (auto _ : state) loaded.network->invoke();
  set_labels(state, *loaded.network);
}
BENCHMARK(BM_BareInvoke)->Apply(args);

// zol's own work around the invoke: planar 0..255 -> NHWC 0..1, and the
// two output planes.
void BM_InputTranspose(benchmark::State& state) {
  Loaded loaded = load(state);
  if (!loaded.network) return state.SkipWithError("cannot load the network");
  for (auto _ : state) loaded.network->prepareInput(loaded.planes.data());
  // planes.size() floats times 8 bytes: 4 read and 4 written per float.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(loaded.planes.size()) * 8);
}
BENCHMARK(BM_InputTranspose)->Args({384, 224, 0})->Args({320, 192, 0});

void BM_OutputPlanes(benchmark::State& state) {
  Loaded loaded = load(state);
  if (!loaded.network) return state.SkipWithError("cannot load the network");
  for (auto _ : state) loaded.network->finishOutput();
  // Counts 4 bytes per output float, the two planes of height*width.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(loaded.output.size()) * 4);
}
BENCHMARK(BM_OutputPlanes)->Args({384, 224, 0})->Args({320, 192, 0});

// The same input step with OpenCV: merge the planes, then scale.
void BM_InputTranspose_OpenCV(benchmark::State& state) {
  const int h = int(state.range(0)), w = int(state.range(1));
  std::vector<float> planes = random_planes(h, w);
  const std::size_t n = std::size_t(h) * w;
  std::vector<cv::Mat> channels = {cv::Mat(h, w, CV_32F, planes.data()), cv::Mat(h, w, CV_32F, planes.data() + n),
                                   cv::Mat(h, w, CV_32F, planes.data() + 2 * n)};
  cv::Mat merged(h, w, CV_32FC3), scaled(h, w, CV_32FC3);
  for (auto _ : state) {
    cv::merge(channels, merged);
    // The factor 1/255 maps 0..255 into 0..1, the same range the zol input step is described as
    // producing.
    merged.convertTo(scaled, CV_32F, 1.0 / 255.0);
  }
  // Uses the same 8 bytes per float as BM_InputTranspose, so the two rates compare directly.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(planes.size()) * 8);
}
BENCHMARK(BM_InputTranspose_OpenCV)->Args({384, 224, 0})->Args({320, 192, 0});

// Reading, checking and compiling the network: once per model object.
void BM_GraphBuild(benchmark::State& state) {
  zol::ml::Network::Options options;
  options.height = int(state.range(0));
  options.width = int(state.range(1));
  options.threads = state.range(2) != 0;
  for (auto _ : state) {
    std::string error;
    // The network is destroyed at the end of each iteration, so its teardown is timed along with
    // the load.
    auto network = zol::ml::Network::load(kNetwork, options, &error);
    if (!network) return state.SkipWithError(error.c_str());
  }
}
// Only the larger 384x224 shape is built, both without threads and with them.
BENCHMARK(BM_GraphBuild)->Args({384, 224, 0})->Args({384, 224, 1})->Unit(benchmark::kMillisecond);

}  // namespace
