#ifndef ZOL_PLATFORM_ML_NETWORK_H
#define ZOL_PLATFORM_ML_NETWORK_H

// A TensorFlow Lite network compiled into an XNNPACK runtime for a fixed
// input size. Loading checks the whole file (structure, indices, shapes,
// buffer sizes: reader.h, shapes.h, ops/) before anything is built; every
// fault is a load error with a message, never a crash. This file is the
// runtime: the subgraph, its one-thread and pooled runtimes, and the three
// steps of a prediction.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zol {
namespace ml {

struct Graph;

class Network {
 public:
  struct Options {
    int height = 0;  // input size to build for; 0 keeps the stored size
    int width = 0;
    bool threads = true;  // a pool of the cores this process may use, or one thread
  };

  // Null with the reason in *error.
  static std::unique_ptr<Network> load(const std::string& path, const Options& options, std::string* error);
  static std::unique_ptr<Network> loadFromMemory(const std::uint8_t* data, std::size_t size, const Options& options,
                                                 std::string* error);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  int inputHeight() const { return input_height_; }
  int inputWidth() const { return input_width_; }
  int outputHeight() const { return output_height_; }
  int outputWidth() const { return output_width_; }
  int outputChannels() const { return output_channels_; }  // 1 or 2
  // Threads the next invoke runs on.
  int threadCount() const;
  // Runs the following invokes on one thread (1) or on a pool of n. The
  // runtime for a pool is compiled on first use and kept together with the
  // one-thread runtime, so switching back and forth is free; asking for
  // another pool size replaces the kept pool. Results do not depend on the
  // thread count. False, with the reason, for threads < 1 or when the
  // runtime cannot be built (the previous choice then stays).
  bool useThreads(int threads, std::string* error);
  // True until the current runtime has run once: its first invoke pays
  // for first-touch page faults and cold caches.
  bool isCold() const;

  // The three steps of one prediction, public so that benchmarks can time
  // them apart. Nothing is allocated.
  // planes: [3, H, W] raw 0..255 values -> the runtime's NHWC 0..1 input.
  void prepareInput(const float* planes);
  bool invoke();
  // Writes the two class planes [2, OH, OW]: for a one-channel network
  // 1 - p and p. The runtime writes p straight into the second plane.
  void finishOutput();
  // Where the two class planes go; set once before the first invoke.
  bool bindOutput(float* planes, std::string* error);

  // The runtime's NHWC input (height x width x 3, 0..1), for tests.
  const float* runtimeInput() const { return input_.data(); }

 private:
  Network() = default;
  bool build(const Graph& graph, const Options& options, std::string* error);
  struct Runtime;
  bool setupRuntime(Runtime& runtime, std::string* error);

  int input_height_ = 0;
  int input_width_ = 0;
  int output_height_ = 0;
  int output_width_ = 0;
  int output_channels_ = 0;
  std::vector<float> input_;
  std::vector<float> output_nhwc_;  // used by two-channel networks only
  float* planes_ = nullptr;
  std::vector<std::vector<float>> constants_;  // weights the runtime reads
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

}  // namespace ml
}  // namespace zol

#endif
