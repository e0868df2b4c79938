/*
 * Loads a network file, checks that its operators reproduce the stored shapes, then defines an
 * XNNPACK subgraph at the requested input size and compiles runtimes from it. A prediction is
 * prepareInput, invoke and finishOutput in that order, on buffers that bindOutput must set first;
 * invoke returns false until it has. The subgraph and the two runtime slots live in Handles, and
 * the weights the subgraph points at live in constants_. When useThreads compiles a runtime after
 * bindOutput, it binds that runtime to the same buffers.
 */
#include "platform/ml/network.h"

#include <pthreadpool.h>
#include <xnnpack.h>

#include <fstream>
#include <mutex>

#include "platform/cpu_budget.h"
#include "platform/ml/graph.h"
#include "platform/ml/ops/operator.h"
#include "platform/ml/reader.h"
#include "platform/ml/shapes.h"

namespace zol {
namespace ml {

// One compiled runtime and the pool it runs on (none: the calling thread).
struct Network::Runtime {
  pthreadpool_t pool = nullptr;
  xnn_runtime_t runtime = nullptr;
  int threads = 0;  // 0 while not built
  // Set by invoke and read by isCold; reset clears it, so a rebuilt runtime counts as cold again.
  bool invoked = false;
  // Deletes the runtime, then its pool, and zeroes every field so the slot reads as not built
  // (threads 0).
  void reset() {
    if (runtime) xnn_delete_runtime(runtime);
    if (pool) pthreadpool_destroy(pool);
    runtime = nullptr;
    pool = nullptr;
    threads = 0;
    invoked = false;
  }
};

// The graph stays defined so that a runtime for another thread count can
// be compiled later; at most two runtimes live at once (one thread, and
// the last pool asked for), so switching between them costs nothing.
struct Network::Handles {
  xnn_subgraph_t subgraph = nullptr;
  Runtime single;
  Runtime pooled;
  // Points at single or pooled once useThreads succeeds; null before that, when threadCount
  // reports 1.
  Runtime* current = nullptr;
  ~Handles() {
    single.reset();
    pooled.reset();
    if (subgraph) xnn_delete_subgraph(subgraph);
  }
};


namespace {

// xnn_initialize runs once per process; its status is kept, so every later build reports the same
// failure.
std::once_flag g_xnnpack_once;
xnn_status g_xnnpack_status = xnn_status_uninitialized;

}  // namespace

// Reads the whole file into memory, then hands the bytes to loadFromMemory and prefixes any reason
// with the path. A zero-byte file skips the read and reaches the parser with no data.
std::unique_ptr<Network> Network::load(const std::string& path, const Options& options, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    fail(error, "cannot open " + path);
    return nullptr;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  // tellg returns -1 when the stream cannot report a position, which the size < 0 test catches.
  if (size < 0 || std::uint64_t(size) > kMaxFileBytes) {
    fail(error, path + ": the network file is unreadable or larger than 64 MB");
    return nullptr;
  }
  file.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) {
    fail(error, "cannot read " + path);
    return nullptr;
  }
  std::string reason;
  auto network = loadFromMemory(bytes.data(), bytes.size(), options, &reason);
  if (!network) fail(error, path + ": " + reason);
  return network;
}

std::unique_ptr<Network> Network::loadFromMemory(const std::uint8_t* data, std::size_t size, const Options& options,
                                                 std::string* error) {
  // Both sides 0 keeps the stored size; a single 0 is rejected, so 0x256 fails while 0x0 and
  // 256x256 pass.
  if (options.height < 0 || options.width < 0 || options.height > kMaxSide || options.width > kMaxSide ||
      (options.height == 0) != (options.width == 0)) {
    fail(error, "impossible input size " + std::to_string(options.height) + "x" + std::to_string(options.width));
    return nullptr;
  }
  Graph graph;
  if (!read_graph(data, size, &graph, error)) return nullptr;

  // The operators must reproduce every stored shape at the stored size;
  // only then are they trusted at another size.
  Shapes shapes;
  if (!infer_shapes(graph, graph.stored_height, graph.stored_width, &shapes, error)) return nullptr;
  for (const Node& n : graph.nodes) {
    if (shapes[n.output] != graph.tensors[n.output].shape) {
      fail(error, n.label + ": the file gives " + shape_text(graph.tensors[n.output].shape) + " for tensor '" +
                      graph.tensors[n.output].name + "' but the operator computes " + shape_text(shapes[n.output]));
      return nullptr;
    }
  }
  std::unique_ptr<Network> network(new Network());
  if (!network->build(graph, options, error)) return nullptr;
  return network;
}

bool Network::build(const Graph& graph, const Options& options, std::string* error) {
  // With options 0x0 and a stored size of 256x256, the build uses 256x256.
  const int height = options.height ? options.height : graph.stored_height;
  const int width = options.width ? options.width : graph.stored_width;
  Shapes shapes;
  if (!infer_shapes(graph, height, width, &shapes, error)) {
    if (error) *error = "at input size " + std::to_string(width) + "x" + std::to_string(height) + ": " + *error;
    return false;
  }
  const std::vector<int>& out_shape = shapes[graph.output];
  input_height_ = height;
  input_width_ = width;
  // The output shape is NHWC, so indices 1, 2 and 3 are height, width and channels.
  output_height_ = out_shape[1];
  output_width_ = out_shape[2];
  output_channels_ = out_shape[3];

  std::call_once(g_xnnpack_once, [] { g_xnnpack_status = xnn_initialize(nullptr); });
  if (g_xnnpack_status != xnn_status_success) {
    return fail(error, "XNNPACK cannot run here (status " + std::to_string(int(g_xnnpack_status)) + ")");
  }

  handles_.reset(new Handles());
  if (xnn_create_subgraph(2, 0, &handles_->subgraph) != xnn_status_success) {
    return fail(error, "cannot create a graph");
  }
  xnn_subgraph_t subgraph = handles_->subgraph;

  // The runtime reads the weights from here for as long as it lives.
  for (const TensorInfo& t : graph.tensors) constants_.push_back(t.values);

  std::vector<std::uint32_t> ids(graph.tensors.size(), XNN_INVALID_VALUE_ID);
  bool value_ok = true;
  // Defines each tensor at most once and caches its id. The input gets external id 0 and the
  // output id 1, the ids setupRuntime binds. A failure sets value_ok instead of returning, because
  // operator definitions also call this; the flag is checked after each node.
  auto value = [&](int index) -> std::uint32_t {
    if (ids[index] != XNN_INVALID_VALUE_ID) return ids[index];
    std::vector<std::size_t> dims(shapes[index].begin(), shapes[index].end());
    const void* data = graph.tensors[index].constant ? constants_[index].data() : nullptr;
    std::uint32_t external = XNN_INVALID_VALUE_ID;
    std::uint32_t flags = 0;
    if (index == graph.input) external = 0, flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
    if (index == graph.output) external = 1, flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
    if (xnn_define_tensor_value(subgraph, xnn_datatype_fp32, dims.size(), dims.data(), data, external, flags,
                                &ids[index]) != xnn_status_success) {
      value_ok = false;
    }
    return ids[index];
  };

  for (const Node& n : graph.nodes) {
    std::uint32_t bias = XNN_INVALID_VALUE_ID;
    if (n.type->biased) {
      const std::size_t out_channels = std::size_t(shapes[n.output][3]);
      if (n.bias != -1) {
        bias = value(n.bias);
      } else {
        // A biased operator without a bias gets zeros, one per output channel: 16 channels give 16
        // zeros.
        constants_.emplace_back(out_channels, 0.0f);
        const std::size_t dims[1] = {out_channels};
        if (xnn_define_tensor_value(subgraph, xnn_datatype_fp32, 1, dims, constants_.back().data(),
                                    XNN_INVALID_VALUE_ID, 0, &bias) != xnn_status_success) {
          value_ok = false;
        }
      }
    }
    const std::uint32_t input = value(n.input);
    const std::uint32_t output = value(n.output);
    const xnn_status status = n.type->define(Definition{subgraph, shapes, value, input, output, bias}, n);
    if (!value_ok) return fail(error, n.label + ": XNNPACK refused one of its tensors");
    if (status != xnn_status_success) {
      return fail(error, n.label + ": XNNPACK refused the operator (status " + std::to_string(int(status)) + ")");
    }
  }

  // NHWC input of height x width x 3 floats. Only a two-channel output needs output_nhwc_; a
  // one-channel output is written straight into the second plane.
  input_.assign(std::size_t(height) * std::size_t(width) * 3, 0.0f);
  if (output_channels_ == 2) output_nhwc_.assign(std::size_t(output_height_) * std::size_t(output_width_) * 2, 0.0f);
  // A true threads option asks for a pool of the usable CPUs; a count of 1 selects the single slot
  // instead.
  if (!useThreads(options.threads ? zol::platform::usable_cpu_count() : 1, error)) return false;
  return true;
}

Network::~Network() = default;

int Network::threadCount() const { return handles_ && handles_->current ? handles_->current->threads : 1; }

bool Network::useThreads(int threads, std::string* error) {
  if (threads < 1) return fail(error, "a network needs at least one thread");
  Handles& h = *handles_;
  // A count of 1 uses the single slot and any other count the pooled slot. Asking for 4, then 1,
  // then 4 reuses both; asking for 4 and then 8 rebuilds the pooled slot.
  Runtime& slot = threads == 1 ? h.single : h.pooled;
  if (slot.threads != threads) {
    // Built aside first: a failure leaves the kept runtimes as they were.
    Runtime fresh;
    if (threads > 1) {
      fresh.pool = pthreadpool_create(std::size_t(threads));
      if (!fresh.pool) return fail(error, "cannot create a pool of " + std::to_string(threads) + " threads");
    }
    fresh.threads = threads;
    // Workers sleep once a prediction ends instead of spinning until the
    // next one: the host's own threads get the cores between frames.
    const xnn_status status = xnn_create_runtime_v2(h.subgraph, fresh.pool, XNN_FLAG_YIELD_WORKERS, &fresh.runtime);
    if (status != xnn_status_success) {
      fresh.reset();
      return fail(error, "XNNPACK cannot build the runtime (status " + std::to_string(int(status)) + ")");
    }
    // A set planes_ means bindOutput has already run, so the new runtime must be bound now;
    // otherwise bindOutput binds it later.
    if (planes_ && !setupRuntime(fresh, error)) {
      fresh.reset();
      return false;
    }
    slot.reset();
    // Runtime has no destructor, so after the copy only the slot releases these handles.
    slot = fresh;
  }
  h.current = &slot;
  return true;
}

bool Network::setupRuntime(Runtime& slot, std::string* error) {
  const std::size_t n = std::size_t(output_height_) * std::size_t(output_width_);
  // A one-channel runtime writes p straight into the second plane, at planes_ + n; a two-channel
  // runtime writes interleaved pairs into output_nhwc_.
  float* raw = output_channels_ == 1 ? planes_ + n : output_nhwc_.data();
  const xnn_external_value values[2] = {{0, input_.data()}, {1, raw}};
  const xnn_status status = xnn_setup_runtime(slot.runtime, 2, values);
  if (status != xnn_status_success) {
    return fail(error, "XNNPACK cannot bind the buffers (status " + std::to_string(int(status)) + ")");
  }
  return true;
}

bool Network::bindOutput(float* planes, std::string* error) {
  planes_ = planes;
  // Rebinds every built runtime. On any failure planes_ is cleared, so invoke keeps refusing.
  for (Runtime* slot : {&handles_->single, &handles_->pooled}) {
    if (slot->runtime && !setupRuntime(*slot, error)) {
      planes_ = nullptr;
      return false;
    }
  }
  return true;
}

void Network::prepareInput(const float* planes) {
  // Planar [3, H, W] bytes as floats -> interleaved NHWC in 0..1, the
  // network's own input range.
  constexpr float kScale = 1.0f / 255.0f;
  // Pixel i takes R from planes[i], G from planes[n + i] and B from planes[2n + i]; a value of 255
  // becomes 1.0.
  const std::size_t n = std::size_t(input_height_) * std::size_t(input_width_);
  const float* r = planes;
  const float* g = planes + n;
  const float* b = planes + 2 * n;
  float* out = input_.data();
  for (std::size_t i = 0; i < n; ++i) {
    out[3 * i] = r[i] * kScale;
    out[3 * i + 1] = g[i] * kScale;
    out[3 * i + 2] = b[i] * kScale;
  }
}

bool Network::invoke() {
  Runtime* runtime = handles_->current;
  if (!planes_ || !runtime) return false;
  // Marked before running, so a failed invoke also stops the runtime counting as cold.
  runtime->invoked = true;
  return xnn_invoke_runtime(runtime->runtime) == xnn_status_success;
}

bool Network::isCold() const { return handles_->current && !handles_->current->invoked; }

void Network::finishOutput() {
  const std::size_t n = std::size_t(output_height_) * std::size_t(output_width_);
  // One channel: plane 0 becomes 1 - p, so p = 0.8 gives 0.2. Two channels: the interleaved pairs
  // are split into the two planes.
  if (output_channels_ == 1) {
    const float* p = planes_ + n;
    for (std::size_t i = 0; i < n; ++i) planes_[i] = 1.0f - p[i];
  } else {
    const float* raw = output_nhwc_.data();
    for (std::size_t i = 0; i < n; ++i) {
      planes_[i] = raw[2 * i];
      planes_[n + i] = raw[2 * i + 1];
    }
  }
}

}  // namespace ml
}  // namespace zol
