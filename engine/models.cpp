/*
 * Loads the two compiled segmentation models from the model bundle and runs predictions on them
 * through one shared implementation in ModelSupport, which each class drives with its own
 * ModelTraits. initWithConfiguration checks that the model folder exists, sizes a copy of the
 * configuration, loads the MLModel and creates the input and output providers once. A prediction
 * puts the caller's array into the shared input provider, runs the model and repoints the shared
 * output provider at the result, so each call overwrites what the previous one returned.
 */
#include "engine/models.h"

#include <sys/stat.h>

#include "platform/log.h"

namespace {

using zol::ml::MLFeatureValue;
using zol::ml::MLModel;
using zol::ml::MLModelConfiguration;
using zol::ml::MLMultiArray;

// These are the only names the providers answer to; feature() gives an empty value for any other
// name.
const char kInputName[] = "inputnode__0";
const char kOutputName[] = "MobileNetV3_Seg__Softmax__0";

// What tells the two model classes apart.
struct ModelTraits {
  const char* resource;  // compiled model folder in the bundle
  int height;            // network input size
  int width;
};
// The height comes first, as setInputSize takes it, so bokeh is prepared for 384 rows by 224
// columns.
constexpr ModelTraits kBokeh = {"bokeh", 384, 224};
constexpr ModelTraits kBokehSmall = {"bokeh_small", 320, 192};

// Matches the name exactly and wraps the array only on a match, so an unknown name yields a
// default MLFeatureValue rather than an error.
MLFeatureValue feature(const std::string& name, const char* wanted, const std::shared_ptr<MLMultiArray>& array) {
  return name == wanted ? MLFeatureValue::featureValueWithMultiArray(array) : MLFeatureValue();
}

std::string url_of_model(const ModelTraits& traits) {
  const std::string folder = zol::ml::model_bundle_directory() + "/" + traits.resource + ".mlmodelc";
  struct stat info;
  // A missing path and a path that is not a directory both count as absent, and the empty string
  // is what init tests for.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    zol::platform::log_error("Could not load %s.mlmodelc in the bundle resource", traits.resource);
    return std::string();
  }
  return folder;
}

}  // namespace

namespace zol {
namespace engine {

struct ModelSupport {
  template <class Model, class Input, class Output>
  static std::shared_ptr<Model> init(const ModelTraits& traits, const MLModelConfiguration& configuration,
                                     std::string* error) {
    const std::string url = Model::URLOfModelInThisBundle();
    // url_of_model has already logged this case, so only *error is filled here.
    if (url.empty()) {
      if (error) *error = std::string("Could not load ") + traits.resource + ".mlmodelc in the bundle resource";
      return nullptr;
    }
    // The caller's configuration is const and may be shared by both model classes, so the size
    // goes into a copy.
    MLModelConfiguration sized = configuration;
    sized.setInputSize(traits.height, traits.width);
    std::string reason;
    std::shared_ptr<MLModel> loaded = MLModel::modelWithContentsOfURL(url, sized, &reason);
    if (!loaded) {
      zol::platform::note_error("Could not load %s.mlmodelc: %s", traits.resource, reason.c_str());
      if (error) *error = reason;
      return nullptr;
    }
    auto model = std::make_shared<Model>();
    // The input and output objects are made once; every prediction reuses
    // them and the model's output array.
    model->input_ = std::make_shared<Input>(nullptr);
    model->output_ =
        std::make_shared<Output>(loaded->outputFeatures()->featureValueForName(loaded->outputName()).multiArrayValue());
    model->model = std::move(loaded);
    return model;
  }

  template <class Model, class Output>
  static std::shared_ptr<Output> predict(Model& model, const std::shared_ptr<MLMultiArray>& input,
                                         std::string* error) {
    if (!model.model) {
      if (error) *error = "the model is not loaded";
      return nullptr;
    }
    // The caller's array sits in the provider only while the model runs and is cleared below,
    // whether the prediction succeeds or fails.
    model.input_->inputnode__0 = input;
    const std::shared_ptr<zol::ml::MLFeatureProvider> features =
        model.model->predictionFromFeatures(*model.input_, error);
    model.input_->inputnode__0.reset();  // the caller keeps its array
    // On failure output_ still points at the previous result, and *error holds whatever
    // predictionFromFeatures reported.
    if (!features) return nullptr;
    // Each input size the model was prepared for has its own output array.
    model.output_->MobileNetV3_Seg__Softmax__0 =
        features->featureValueForName(model.model->outputName()).multiArrayValue();
    // The same output object comes back on every call, so a result kept by the caller changes with
    // the next prediction.
    return model.output_;
  }
};

}  // namespace engine
}  // namespace zol

using zol::engine::ModelSupport;

std::vector<std::string> bokehInput::featureNames() const { return {kInputName}; }
MLFeatureValue bokehInput::featureValueForName(const std::string& name) const {
  return feature(name, kInputName, inputnode__0);
}
std::vector<std::string> bokehOutput::featureNames() const { return {kOutputName}; }
MLFeatureValue bokehOutput::featureValueForName(const std::string& name) const {
  return feature(name, kOutputName, MobileNetV3_Seg__Softmax__0);
}
std::vector<std::string> bokeh_smallInput::featureNames() const { return {kInputName}; }
MLFeatureValue bokeh_smallInput::featureValueForName(const std::string& name) const {
  return feature(name, kInputName, inputnode__0);
}
std::vector<std::string> bokeh_smallOutput::featureNames() const { return {kOutputName}; }
MLFeatureValue bokeh_smallOutput::featureValueForName(const std::string& name) const {
  return feature(name, kOutputName, MobileNetV3_Seg__Softmax__0);
}

std::string bokeh::URLOfModelInThisBundle() { return url_of_model(kBokeh); }
std::shared_ptr<bokeh> bokeh::initWithConfiguration(const MLModelConfiguration& configuration, std::string* error) {
  return ModelSupport::init<bokeh, bokehInput, bokehOutput>(kBokeh, configuration, error);
}
std::shared_ptr<bokehOutput> bokeh::predictionFromInputnode__0(const std::shared_ptr<MLMultiArray>& input,
                                                                std::string* error) {
  return ModelSupport::predict<bokeh, bokehOutput>(*this, input, error);
}

// bokeh_small differs from bokeh only in its traits: its resource folder and the 320 by 192 input
// size.
std::string bokeh_small::URLOfModelInThisBundle() { return url_of_model(kBokehSmall); }
std::shared_ptr<bokeh_small> bokeh_small::initWithConfiguration(const MLModelConfiguration& configuration,
                                                                std::string* error) {
  return ModelSupport::init<bokeh_small, bokeh_smallInput, bokeh_smallOutput>(kBokehSmall, configuration, error);
}
std::shared_ptr<bokeh_smallOutput> bokeh_small::predictionFromInputnode__0(
    const std::shared_ptr<MLMultiArray>& input, std::string* error) {
  return ModelSupport::predict<bokeh_small, bokeh_smallOutput>(*this, input, error);
}
