#include "platform/ml/ml.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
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

// Who chooses the network's threads, and what with.
struct ThreadSettings {
  int setting = 0;        // the host's: 0 automatic, else a fixed count
  int environment = 0;    // ZOL_NUM_THREADS as read at load
  int cores = 1;          // usable by this process, read at load
  int machine_cores = 1;  // online on the machine
  int last = 1;           // what the last prediction ran on
  bool pool_failure_logged = false;
};

// One input size the network is built for, with its own output array and
// its own automatic thread choice (the timings differ by size).
struct SizedNetwork {
  std::unique_ptr<Network> network;
  ThreadPolicyState policy = initial_thread_state();
  std::vector<int> input_shape;
  std::vector<int> output_shape;
  std::shared_ptr<MLMultiArray> output;
  std::shared_ptr<MLFeatureProvider> features;
};

struct MLModel::State {
  // The size the model was loaded for first, then any built later.
  std::vector<SizedNetwork> sizes;
  std::string folder;
  Network::Options options;
  ThreadSettings threads;
  std::string input_name = kInputName;
  std::string output_name = kOutputName;
};

namespace {

// Builds the network for one size. The pool the automatic choice may
// switch to (or the one ZOL_NUM_THREADS names) is built now too, so that
// predictions never build anything; a count set later builds its runtime at
// the first prediction after it.
bool build_size(const std::string& folder, const Network::Options& options, ThreadSettings& state,
                SizedNetwork* sized, std::string* error) {
  std::unique_ptr<Network> network = Network::load(folder + "/model.tflite", options, error);
  if (!network) return false;
  const int first_pool = state.environment != 0 ? state.environment : state.setting == 0 ? state.cores : 1;
  if (first_pool > 1) {
    std::string reason;
    if (!network->useThreads(first_pool, &reason) || !network->useThreads(1, &reason)) {
      zol::platform::log_error("no pool of %d threads (%s); the network runs on one thread", first_pool,
                               reason.c_str());
      state.pool_failure_logged = true;
      if (state.environment == 0 && state.setting == 0) state.cores = 1;  // automatic stays on one thread
    }
  }
  sized->input_shape = {3, network->inputHeight(), network->inputWidth()};
  sized->output_shape = {2, network->outputHeight(), network->outputWidth()};
  sized->output = MLMultiArray::initWithShape(sized->output_shape, MLMultiArrayDataType::Float32, error);
  if (!sized->output || !network->bindOutput(sized->output->dataPointer(), error)) return false;
  sized->features = std::make_shared<OutputFeatures>(sized->output);
  sized->network = std::move(network);
  return true;
}

}  // namespace

std::shared_ptr<MLModel> MLModel::modelWithContentsOfURL(const std::string& folder,
                                                         const MLModelConfiguration& configuration,
                                                         std::string* error) {
  std::unique_ptr<State> state(new State());
  state->folder = folder;
  state->options.height = configuration.inputHeight();
  state->options.width = configuration.inputWidth();
  // The first runtime is the one-thread one; pools are built beside it.
  state->options.threads = false;
  ThreadSettings& threads = state->threads;
  threads.environment = environment_threads();
  threads.cores = zol::platform::usable_cpu_count();
  threads.machine_cores = std::max(threads.cores, zol::platform::online_cpu_count());
  if (configuration.computeUnits() == MLComputeUnits::CPUOnly) threads.setting = 1;
  SizedNetwork sized;
  if (!build_size(folder, state->options, state->threads, &sized, error)) return nullptr;
  state->sizes.push_back(std::move(sized));

  std::shared_ptr<MLModel> model(new MLModel());
  model->state_ = std::move(state);
  return model;
}

MLModel::~MLModel() = default;

bool MLModel::prepareInputSize(int height, int width, std::string* error) {
  for (const SizedNetwork& sized : state_->sizes) {
    if (sized.input_shape[1] == height && sized.input_shape[2] == width) return true;
  }
  if (height < 1 || width < 1) {
    set_error(error, "impossible input size " + std::to_string(height) + "x" + std::to_string(width));
    return false;
  }
  Network::Options options = state_->options;
  options.height = height;
  options.width = width;
  SizedNetwork sized;
  if (!build_size(state_->folder, options, state_->threads, &sized, error)) return false;
  state_->sizes.push_back(std::move(sized));
  return true;
}

std::shared_ptr<MLFeatureProvider> MLModel::predictionFromFeatures(const MLFeatureProvider& input,
                                                                   std::string* error) {
  const MLFeatureValue value = input.featureValueForName(state_->input_name);
  const MLMultiArray* array = value.multiArrayValue().get();
  if (!array) {
    set_error(error, "the input has no feature \"" + state_->input_name + "\"");
    return nullptr;
  }
  SizedNetwork* sized = nullptr;
  for (SizedNetwork& candidate : state_->sizes) {
    if (array->shape() == candidate.input_shape) {
      sized = &candidate;
      break;
    }
  }
  if (!sized) {
    const std::vector<int>& shape = state_->sizes.front().input_shape;
    set_error(error, "the input \"" + state_->input_name + "\" must have the shape [3, " +
                         std::to_string(shape[1]) + ", " + std::to_string(shape[2]) + "]" +
                         (state_->sizes.size() > 1 ? " or another size the model was prepared for" : ""));
    return nullptr;
  }
  ThreadSettings& s = state_->threads;
  Network& network = *sized->network;
  const int fixed = s.setting != 0 ? s.setting : s.environment;
  const bool automatic = fixed == 0 && s.cores > 1;
  bool crowded = false;
  int threads = fixed != 0 ? fixed : 1;
  if (automatic) {
    // Room for the pool: the other runnable tasks of the machine (the
    // caller is one of those counted) and the pool must fit on its cores;
    // else a worker shares a core and the caller waits for it at every
    // operator. The one-minute average (which counts this process for up
    // to one core) tells whether jobs that come and go (a build, a
    // browser) have been about, even if they are between bursts now.
    const zol::platform::MachineLoad load = zol::platform::machine_load();
    crowded = load.running > 0 && (load.running - 1) + s.cores > s.machine_cores;
    const bool busy_lately = load.one_minute >= 0.0 && load.one_minute - 1.0 + s.cores > s.machine_cores;
    threads = wants_pool(sized->policy, crowded, busy_lately) ? s.cores : 1;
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
  s.last = threads;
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
    sized->policy = next_thread_state(sized->policy, observed);
  }
  return sized->features;
}

void MLModel::setThreadSetting(int threads) {
  if (threads < 0) return;
  state_->threads.setting = threads > kMaxThreads ? kMaxThreads : threads;
}

int MLModel::threadSetting() const { return state_->threads.setting; }

int MLModel::threadCount() const { return state_->threads.last; }

const std::shared_ptr<MLFeatureProvider>& MLModel::outputFeatures() const { return state_->sizes.front().features; }
const std::vector<int>& MLModel::inputShape() const { return state_->sizes.front().input_shape; }
const std::vector<int>& MLModel::outputShape() const { return state_->sizes.front().output_shape; }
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
