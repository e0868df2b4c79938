#include "platform/ml/ml.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <limits>

#include "platform/cpu_budget.h"
#include "platform/log.h"
#include "platform/ml/network.h"
#include "platform/ml/thread_policy.h"

namespace zol {
namespace ml {

namespace {

const char kInputName[] = "inputnode__0";
const char kOutputName[] = "MobileNetV3_Seg__Softmax__0";
// The largest pool a host may ask for; more threads than this only add
// wake-ups to a network of this size.
constexpr int kMaxThreads = 64;

void set_error(std::string* error, const std::string& message) {
  if (error) *error = message;
}

bool is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The model's output: one named multi-array, owned by the model.
class OutputFeatures : public MLFeatureProvider {
 public:
  explicit OutputFeatures(std::shared_ptr<MLMultiArray> array) : array_(std::move(array)) {}
  std::vector<std::string> featureNames() const override { return {kOutputName}; }
  MLFeatureValue featureValueForName(const std::string& name) const override {
    return name == kOutputName ? MLFeatureValue::featureValueWithMultiArray(array_) : MLFeatureValue();
  }

 private:
  std::shared_ptr<MLMultiArray> array_;
};

}  // namespace

std::shared_ptr<MLMultiArray> MLMultiArray::initWithShape(const std::vector<int>& shape, MLMultiArrayDataType type,
                                                          std::string* error) {
  if (type != MLMultiArrayDataType::Float32) {
    set_error(error, "only float32 multi-arrays are supported");
    return nullptr;
  }
  if (shape.empty()) {
    set_error(error, "a multi-array needs at least one dimension");
    return nullptr;
  }
  std::size_t count = 1;
  for (int dim : shape) {
    if (dim < 1) {
      set_error(error, "a multi-array dimension must be positive, not " + std::to_string(dim));
      return nullptr;
    }
    if (count > (std::numeric_limits<std::size_t>::max() / sizeof(float)) / std::size_t(dim)) {
      set_error(error, "the multi-array shape is too large");
      return nullptr;
    }
    count *= std::size_t(dim);
  }
  std::shared_ptr<MLMultiArray> array(new MLMultiArray());
  array->shape_ = shape;
  array->data_.assign(count, 0.0f);
  return array;
}

// ZOL_NUM_THREADS: a fixed thread count, or 0 (also when unset or not a
// number from 0 to kMaxThreads) for the automatic choice.
int environment_threads() {
  const char* text = std::getenv("ZOL_NUM_THREADS");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > kMaxThreads) {
    static bool warned = false;
    if (!warned) {
      warned = true;
      zol::platform::log_error("ZOL_NUM_THREADS=%s is not a thread count from 0 to %d; choosing automatically",
                               text, kMaxThreads);
    }
    return 0;
  }
  return int(value);
}

struct MLModel::State {
  std::unique_ptr<Network> network;
  int setting = 0;              // the host's: 0 automatic, else a fixed count
  int environment = 0;          // ZOL_NUM_THREADS as read at load
  int cores = 1;                // usable by this process, read at load
  ThreadPolicyState policy = initial_thread_state();
  bool pool_failure_logged = false;
  std::vector<int> input_shape;
  std::vector<int> output_shape;
  std::string input_name = kInputName;
  std::string output_name = kOutputName;
  std::shared_ptr<MLMultiArray> output;
  std::shared_ptr<MLFeatureProvider> features;
};

std::shared_ptr<MLModel> MLModel::modelWithContentsOfURL(const std::string& folder,
                                                         const MLModelConfiguration& configuration,
                                                         std::string* error) {
  Network::Options options;
  options.height = configuration.inputHeight();
  options.width = configuration.inputWidth();
  // The first runtime is the one-thread one; pools are built when asked for.
  options.threads = false;
  std::unique_ptr<Network> network = Network::load(folder + "/model.tflite", options, error);
  if (!network) return nullptr;

  std::unique_ptr<State> state(new State());
  state->input_shape = {3, network->inputHeight(), network->inputWidth()};
  state->output_shape = {2, network->outputHeight(), network->outputWidth()};
  state->output = MLMultiArray::initWithShape(state->output_shape, MLMultiArrayDataType::Float32, error);
  if (!state->output || !network->bindOutput(state->output->dataPointer(), error)) return nullptr;
  state->features = std::make_shared<OutputFeatures>(state->output);
  state->network = std::move(network);
  state->environment = environment_threads();
  state->cores = zol::platform::usable_cpu_count();
  if (configuration.computeUnits() == MLComputeUnits::CPUOnly) state->setting = 1;
  // The pool the automatic choice may switch to is built now, so that
  // predictions never build anything; a fixed count builds its runtime at
  // the first prediction after it is set.
  const int first_pool = state->environment != 0 ? state->environment : state->setting == 0 ? state->cores : 1;
  if (first_pool > 1) {
    std::string reason;
    if (!state->network->useThreads(first_pool, &reason) || !state->network->useThreads(1, &reason)) {
      zol::platform::log_error("no pool of %d threads (%s); the network runs on one thread", first_pool,
                               reason.c_str());
      state->pool_failure_logged = true;
      if (state->environment == 0 && state->setting == 0) state->cores = 1;  // automatic stays on one thread
    }
  }

  std::shared_ptr<MLModel> model(new MLModel());
  model->state_ = std::move(state);
  return model;
}

MLModel::~MLModel() = default;

std::shared_ptr<MLFeatureProvider> MLModel::predictionFromFeatures(const MLFeatureProvider& input,
                                                                   std::string* error) {
  const MLFeatureValue value = input.featureValueForName(state_->input_name);
  const MLMultiArray* array = value.multiArrayValue().get();
  if (!array) {
    set_error(error, "the input has no feature \"" + state_->input_name + "\"");
    return nullptr;
  }
  if (array->shape() != state_->input_shape) {
    set_error(error, "the input \"" + state_->input_name + "\" must have the shape [3, " +
                         std::to_string(state_->input_shape[1]) + ", " + std::to_string(state_->input_shape[2]) + "]");
    return nullptr;
  }
  State& s = *state_;
  Network& network = *s.network;
  const int fixed = s.setting != 0 ? s.setting : s.environment;
  const bool automatic = fixed == 0 && s.cores > 1;
  bool crowded = false;
  int threads = fixed != 0 ? fixed : 1;
  if (automatic) {
    // Room for the pool: it takes every usable core, so any other runnable
    // task (the caller is one of those counted) would share a core with a
    // worker, and the caller would wait for that worker at every operator.
    const int running = zol::platform::runnable_task_count();
    crowded = running > 1;
    threads = wants_pool(s.policy, crowded) ? s.cores : 1;
  }
  if (network.threadCount() != threads) {
    std::string reason;
    if (!network.useThreads(threads, &reason)) {
      if (!s.pool_failure_logged) {
        s.pool_failure_logged = true;
        zol::platform::log_error("no pool of %d threads (%s); the network runs on one thread", threads,
                                 reason.c_str());
      }
      threads = 1;
      if (!network.useThreads(1, &reason)) {
        set_error(error, reason);
        return nullptr;
      }
    }
  }
  const bool cold = network.isCold();
  network.prepareInput(array->dataPointer());
  const auto started = std::chrono::steady_clock::now();
  if (!network.invoke()) {
    set_error(error, "the network failed to run");
    return nullptr;
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  network.finishOutput();
  if (automatic) {
    ThreadObservation observed;
    observed.on_pool = threads > 1;
    observed.wall_ms = took.count();
    observed.crowded = crowded;
    observed.cold = cold;
    s.policy = next_thread_state(s.policy, observed);
  }
  return state_->features;
}

void MLModel::setThreadSetting(int threads) {
  if (threads < 0) return;
  state_->setting = threads > kMaxThreads ? kMaxThreads : threads;
}

int MLModel::threadSetting() const { return state_->setting; }

int MLModel::threadCount() const { return state_->network->threadCount(); }

const std::shared_ptr<MLFeatureProvider>& MLModel::outputFeatures() const { return state_->features; }
const std::vector<int>& MLModel::inputShape() const { return state_->input_shape; }
const std::vector<int>& MLModel::outputShape() const { return state_->output_shape; }
const std::string& MLModel::inputName() const { return state_->input_name; }
const std::string& MLModel::outputName() const { return state_->output_name; }

std::string model_bundle_directory() {
  const char* environment = std::getenv("ZOL_MODEL_DIR");
  if (environment && *environment) return environment;

  // An installed library finds its data relative to itself, so that the
  // installed tree can be moved: <prefix>/<libdir>/libzol.so ->
  // <prefix>/<datadir>/zol/models.
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&model_bundle_directory), &info) && info.dli_fname) {
    const std::string subdir = ZOL_INSTALL_MODEL_SUBDIR;
    std::string candidate;
    if (!subdir.empty() && subdir[0] == '/') {
      candidate = subdir;
    } else {
      std::string prefix = parent(info.dli_fname);
      const std::string libdir = ZOL_INSTALL_LIBDIR;
      for (std::size_t i = 0; i < libdir.size(); ++i) {
        if (libdir[i] == '/' || i + 1 == libdir.size()) prefix = parent(prefix);
      }
      candidate = prefix + "/" + subdir;
    }
    if (is_directory(candidate)) return candidate;
  }
  return ZOL_BUILD_MODEL_DIR;
}

}  // namespace ml
}  // namespace zol
