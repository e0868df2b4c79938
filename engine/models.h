#ifndef ZOL_ENGINE_MODELS_H
#define ZOL_ENGINE_MODELS_H

// The two segmentation models, each a thin class over a loaded MLModel,
// with its input and output feature providers.

#include <memory>
#include <string>
#include <vector>

#include "platform/ml/ml.h"

namespace zol {
namespace engine {
struct ModelSupport;  // the code the two model classes share
}  // namespace engine
}  // namespace zol

class bokehInput : public zol::ml::MLFeatureProvider {
 public:
  explicit bokehInput(std::shared_ptr<zol::ml::MLMultiArray> input) : inputnode__0(std::move(input)) {}
  std::vector<std::string> featureNames() const override;  // {"inputnode__0"}
  zol::ml::MLFeatureValue featureValueForName(const std::string& name) const override;
  std::shared_ptr<zol::ml::MLMultiArray> inputnode__0;
};

class bokehOutput : public zol::ml::MLFeatureProvider {
 public:
  explicit bokehOutput(std::shared_ptr<zol::ml::MLMultiArray> output)
      : MobileNetV3_Seg__Softmax__0(std::move(output)) {}
  std::vector<std::string> featureNames() const override;  // {"MobileNetV3_Seg__Softmax__0"}
  zol::ml::MLFeatureValue featureValueForName(const std::string& name) const override;
  std::shared_ptr<zol::ml::MLMultiArray> MobileNetV3_Seg__Softmax__0;
};

class bokeh {
 public:
  // The folder of "bokeh.mlmodelc" in the model bundle, or empty (logged).
  static std::string URLOfModelInThisBundle();
  // Null when the model cannot be loaded; the reason goes to *error.
  static std::shared_ptr<bokeh> initWithConfiguration(const zol::ml::MLModelConfiguration& configuration,
                                                      std::string* error = nullptr);
  // Null on failure. The output belongs to the model and is overwritten by
  // the next prediction; nothing is allocated per call.
  std::shared_ptr<bokehOutput> predictionFromInputnode__0(const std::shared_ptr<zol::ml::MLMultiArray>& input,
                                                          std::string* error = nullptr);
  std::shared_ptr<zol::ml::MLModel> model;

 private:
  friend struct zol::engine::ModelSupport;
  std::shared_ptr<bokehInput> input_;
  std::shared_ptr<bokehOutput> output_;
};

class bokeh_smallInput : public zol::ml::MLFeatureProvider {
 public:
  explicit bokeh_smallInput(std::shared_ptr<zol::ml::MLMultiArray> input) : inputnode__0(std::move(input)) {}
  std::vector<std::string> featureNames() const override;
  zol::ml::MLFeatureValue featureValueForName(const std::string& name) const override;
  std::shared_ptr<zol::ml::MLMultiArray> inputnode__0;
};

class bokeh_smallOutput : public zol::ml::MLFeatureProvider {
 public:
  explicit bokeh_smallOutput(std::shared_ptr<zol::ml::MLMultiArray> output)
      : MobileNetV3_Seg__Softmax__0(std::move(output)) {}
  std::vector<std::string> featureNames() const override;
  zol::ml::MLFeatureValue featureValueForName(const std::string& name) const override;
  std::shared_ptr<zol::ml::MLMultiArray> MobileNetV3_Seg__Softmax__0;
};

class bokeh_small {
 public:
  static std::string URLOfModelInThisBundle();
  static std::shared_ptr<bokeh_small> initWithConfiguration(const zol::ml::MLModelConfiguration& configuration,
                                                            std::string* error = nullptr);
  std::shared_ptr<bokeh_smallOutput> predictionFromInputnode__0(
      const std::shared_ptr<zol::ml::MLMultiArray>& input, std::string* error = nullptr);
  std::shared_ptr<zol::ml::MLModel> model;

 private:
  friend struct zol::engine::ModelSupport;
  std::shared_ptr<bokeh_smallInput> input_;
  std::shared_ptr<bokeh_smallOutput> output_;
};

#endif
