#ifndef ZOL_PLATFORM_ML_H
#define ZOL_PLATFORM_ML_H

// The model runtime: what the engine needs of an ML framework, on XNNPACK.
// A compiled model is a folder <name>.mlmodelc in the model bundle holding
// the network as model.tflite.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zol {
namespace ml {

enum class MLComputeUnits : int {
  CPUOnly = 0,    // one thread
  CPUAndGPU = 1,  // treated as All: there is no GPU here
  All = 2,        // the thread setting decides (automatic unless set)
};

class MLModelConfiguration {
 public:
  void setComputeUnits(MLComputeUnits units) { units_ = units; }
  MLComputeUnits computeUnits() const { return units_; }
  // The input size [height, width] the model is built for; 0 keeps the
  // size stored in the network file.
  void setInputSize(int height, int width) {
    input_height_ = height;
    input_width_ = width;
  }
  int inputHeight() const { return input_height_; }
  int inputWidth() const { return input_width_; }

 private:
  MLComputeUnits units_ = MLComputeUnits::All;
  int input_height_ = 0;
  int input_width_ = 0;
};

enum class MLMultiArrayDataType : int { Float32 = 0x10020 };

// A float32 tensor with contiguous data.
class MLMultiArray {
 public:
  // Null (with the reason in *error) for an empty, negative or
  // overflowing shape.
  static std::shared_ptr<MLMultiArray> initWithShape(const std::vector<int>& shape, MLMultiArrayDataType type,
                                                     std::string* error = nullptr);
  const std::vector<int>& shape() const { return shape_; }
  std::size_t count() const { return data_.size(); }
  MLMultiArrayDataType dataType() const { return MLMultiArrayDataType::Float32; }
  float* dataPointer() { return data_.data(); }
  const float* dataPointer() const { return data_.data(); }

 private:
  MLMultiArray() = default;
  std::vector<int> shape_;
  std::vector<float> data_;
};

// A feature value holding a multi-array (the only kind used here).
class MLFeatureValue {
 public:
  MLFeatureValue() = default;
  static MLFeatureValue featureValueWithMultiArray(std::shared_ptr<MLMultiArray> array) {
    MLFeatureValue value;
    value.array_ = std::move(array);
    return value;
  }
  const std::shared_ptr<MLMultiArray>& multiArrayValue() const { return array_; }
  explicit operator bool() const { return array_ != nullptr; }

 private:
  std::shared_ptr<MLMultiArray> array_;
};

class MLFeatureProvider {
 public:
  virtual ~MLFeatureProvider() = default;
  virtual std::vector<std::string> featureNames() const = 0;
  // An empty value for an unknown name.
  virtual MLFeatureValue featureValueForName(const std::string& name) const = 0;
};

class Network;  // the runtime's loaded graph

// A loaded network. Predictions reuse the runtime and its buffers.
class MLModel {
 public:
  // Loads <folder>/model.tflite; null with the reason in *error.
  static std::shared_ptr<MLModel> modelWithContentsOfURL(const std::string& folder,
                                                         const MLModelConfiguration& configuration,
                                                         std::string* error = nullptr);
  ~MLModel();

  // Builds the network once more for another input size, so that later
  // predictions take an input [3, height, width] as well; every size built
  // stays ready. Returns true when the size is ready (built now or
  // before), false with the reason in *error.
  bool prepareInputSize(int height, int width, std::string* error = nullptr);

  // Runs the network on the input named by inputName() and returns a
  // provider of the output named by outputName(). The returned provider
  // and its array belong to the model and are overwritten by the next
  // prediction of the same input size; each size has its own. Null with
  // the reason in *error when the input is missing or has a shape the
  // model was not built for.
  std::shared_ptr<MLFeatureProvider> predictionFromFeatures(const MLFeatureProvider& input,
                                                            std::string* error = nullptr);

  // Threads for the following predictions: 0 automatic (unless the
  // ZOL_NUM_THREADS environment variable, read at load, names a count),
  // 1 one thread, n a pool of n (at most 64). Negative values are
  // ignored. Results do not depend on it.
  void setThreadSetting(int threads);
  int threadSetting() const;
  // Threads the last prediction ran on.
  int threadCount() const;

  // The provider that every prediction at the loaded size returns, made
  // at load: its array is refilled in place.
  const std::shared_ptr<MLFeatureProvider>& outputFeatures() const;

  // Input [3, H, W] float32 of raw 0..255 values, planes R, G, B, at the
  // loaded size.
  const std::vector<int>& inputShape() const;
  // Output [2, H, W]: plane 0 is 1 - p, plane 1 the foreground p.
  const std::vector<int>& outputShape() const;
  const std::string& inputName() const;
  const std::string& outputName() const;

 private:
  MLModel() = default;
  struct State;
  std::unique_ptr<State> state_;
};

// The model bundle: $ZOL_MODEL_DIR when set, else the data directory of
// the installed library, else the build tree's bundle.
std::string model_bundle_directory();

}  // namespace ml
}  // namespace zol

#endif
