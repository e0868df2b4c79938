// The two test pipelines: the frame pipeline's network and post-processing
// driven from an NV21 camera frame (Process_test) or from a still image
// beside the program, paced to 15 frames a second (Process_test_1). Unlike
// the frame pipeline they run the network on every call, binarise its
// foreground plane, blur harder, skip the tone curve and the edge band and
// write the mask straight from the up-scaling.

#include "engine/process_test.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/models.h"
#include "filter/one_euro_filter.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "zol/engine.h"
#include "zol/image.h"
#include "zol/kernels.h"

namespace {

// The still image that Process_test_1 reads, looked for beside the program.
constexpr char kStillImageName[] = "test_v_0.jpg";

// Foreground probabilities above this become 255, the rest 0.
constexpr float kBinariseThreshold = 0.5f;
// The binary map needs a wider blur than the frame pipeline's soft one.
constexpr int kBlurSize = 5;
constexpr float kBlurSigma = 2.0f;

// The same temporal filter as the frame pipeline's: runs arrive at about
// 3 a second; 1 Hz at rest, rising by 2 Hz per unit a second of change.
constexpr float kEuroFreq = 3.0f;
constexpr float kEuroMinCutoff = 1.0f;
constexpr float kEuroBeta = 2.0f;
constexpr float kEuroDCutoff = 1.0f;

// One frame period at 15 frames a second, in microseconds (1e6 / 15).
constexpr double kFramePeriodUs = 66666.0;

void log_once(VovadIvoro& engine, const char* what) {
  if (engine.test_pipeline_failure_logged) return;
  engine.test_pipeline_failure_logged = true;
  zol::platform::log_error("test pipeline: %s; the mask is left unchanged", what);
}

// Size-change test shared by both pipelines.
void update_geometry(VovadIvoro& engine, int width, int height, int rotation) {
  engine.size_changed = width != engine.last_width || height != engine.last_height || rotation != engine.last_rotation;
  engine.last_width = width;
  engine.last_height = height;
  engine.last_rotation = rotation;
}

// A call that stops after the size-change test still lets the filter
// forget a geometry left behind, as a finished call would have.
void abandon(VovadIvoro& engine) {
  if (engine.size_changed && engine.euro_filter != nullptr) engine.euro_filter->initialize();
}

// Both pipelines run the large model into the large model's tensor.
bool check_large_model(VovadIvoro& engine) {
  if (engine.input_channels == 3 && engine.large_model && engine.input_tensor && engine.prob_map != nullptr &&
      engine.input_tensor->count() ==
          3 * static_cast<std::size_t>(engine.input_width) * static_cast<std::size_t>(engine.input_height)) {
    return true;
  }
  log_once(engine, "the engine has no large model");
  return false;
}

// Float to byte by truncation, low 8 bits; defined for any value (NaN and
// values beyond the int range give 0).
inline unsigned char truncated_byte(float v) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return static_cast<unsigned char>(static_cast<int>(v));
}

// Letterbox geometry and tensor fill: a landscape source keeps its aspect
// ratio in the top rows of every plane (the rest is zero), any other is
// stretched over the whole tensor. Resize is one of the _c3 kernels.
template <typename Resize>
bool fill_tensor(VovadIvoro& engine, unsigned char* src, int width, int height, Resize resize) {
  float* tensor = engine.input_tensor->dataPointer();
  const int plane = engine.input_width * engine.input_height;
  if (width > height) {
    engine.content_width = engine.input_width;
    engine.content_height = static_cast<int>(static_cast<float>(engine.input_width) / static_cast<float>(width) *
                                             static_cast<float>(height));
    // A frame more than input_width times wider than high would give no row
    // at all, and the up-scaling needs at least one.
    if (engine.content_height < 1) engine.content_height = 1;
    std::memset(tensor, 0, 3 * static_cast<std::size_t>(plane) * sizeof(float));
    resize(src, width, height, 3, tensor, engine.content_width, engine.content_height, 3, plane);
    return true;
  }
  resize(src, width, height, 3, tensor, engine.input_width, engine.input_height, 3, 0);
  return false;
}

// Network, binarisation, blur and temporal filter: prob_map ends up with
// the smoothed map. False (nothing changed but the filter's reset) when
// the prediction gives no output.
bool predict_and_smooth(VovadIvoro& engine) {
  const std::size_t n = static_cast<std::size_t>(engine.output_width) * static_cast<std::size_t>(engine.output_height);
  std::string error;
  std::shared_ptr<bokehOutput> result = engine.large_model->predictionFromInputnode__0(engine.input_tensor, &error);
  std::shared_ptr<zol::ml::MLMultiArray> output = result ? result->MobileNetV3_Seg__Softmax__0 : nullptr;
  if (!output || output->count() < 2 * n) {
    const std::string what = "the prediction failed (" + (error.empty() ? std::string("no output") : error) + ")";
    log_once(engine, what.c_str());
    abandon(engine);
    return false;
  }
  const float* foreground = output->dataPointer() + n;
  for (std::size_t i = 0; i < n; ++i) engine.prob_map[i] = foreground[i] > kBinariseThreshold ? 255 : 0;
  output.reset();
  result.reset();

  zol_image_gaussian_blur_raw_data(engine.prob_map, engine.output_width, engine.output_height, engine.output_width, 1,
                                   engine.prob_map, engine.output_width, engine.output_height, engine.output_width, 1,
                                   0, kBlurSize, kBlurSigma);

  if (engine.prob_float == nullptr) engine.prob_float = new float[n];
  if (engine.euro_filter == nullptr) {
    engine.euro_filter = new OneEuroFilter(static_cast<int>(n), kEuroFreq, kEuroMinCutoff, kEuroBeta, kEuroDCutoff);
  }
  for (std::size_t i = 0; i < n; ++i) engine.prob_float[i] = static_cast<float>(engine.prob_map[i]) / 255.0f;
  if (engine.size_changed) engine.euro_filter->initialize();
  engine.euro_filter->filter(engine.prob_float);
  for (std::size_t i = 0; i < n; ++i) engine.prob_map[i] = truncated_byte(engine.prob_float[i] * 255.0f);
  return true;
}

// Bilinear up-scaling of the map into the caller's mask; a letterboxed
// source from the top rows it filled.
void upscale(VovadIvoro& engine, bool letterboxed, unsigned char* mask, int width, int height) {
  const int src_width = letterboxed ? engine.content_width : engine.output_width;
  const int src_height = letterboxed ? engine.content_height : engine.output_height;
  zol::zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(engine.prob_map, src_width, src_height, 1, mask,
                                                                        width, height, 1);
}

std::string& still_image_directory() {
  static std::string directory;
  return directory;
}

// The folder of the running program, with a trailing slash; empty if
// unknown.
std::string executable_directory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  const std::string full(path, static_cast<std::size_t>(length));
  const std::size_t slash = full.find_last_of('/');
  return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

double elapsed_ms_since(const struct timeval& start) {
  struct timeval now {};
  zol::platform::time_of_day(&now);
  const double start_ms = static_cast<double>(start.tv_sec) * 1000.0 + static_cast<double>(start.tv_usec) * 0.001;
  const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_usec) * 0.001;
  return now_ms - start_ms;
}

// What is left of the frame period, truncated to whole microseconds: 0
// when the work took longer, and never more than one period (a clock set
// back during the call would otherwise ask for a sleep as long as the step).
std::uint32_t remaining_period_us(double elapsed_ms) {
  const double remaining = kFramePeriodUs - elapsed_ms * 1000.0;
  if (!(remaining > 0.0)) return 0;
  if (remaining > kFramePeriodUs) return static_cast<std::uint32_t>(kFramePeriodUs);
  return static_cast<std::uint32_t>(remaining);
}

}  // namespace

namespace zol {
namespace engine {

void set_still_image_directory(const std::string& directory) {
  still_image_directory() = directory.empty() || directory.back() == '/' ? directory : directory + "/";
}

}  // namespace engine
}  // namespace zol

void VovadIvoro::Process_test(unsigned char* frame, int width, int height, int rotation, unsigned char* mask) {
  // NV21 needs even sizes (a chroma sample covers 2 x 2 pixels), and every
  // byte offset of the converted frame must fit in an int.
  if (frame == nullptr || mask == nullptr) return;
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 ||
      3 * static_cast<std::int64_t>(width) * height > INT_MAX) {
    log_once(*this, "the frame size is not even or out of range");
    return;
  }

  update_geometry(*this, width, height, rotation);

  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::unique_ptr<unsigned char[]> planar(new unsigned char[pixels * 3]);
  CvtColorYUV420spToRGBPlanar(frame, planar.get(), width, height);
  if (!check_large_model(*this)) {
    abandon(*this);
    return;
  }

  const bool letterboxed =
      fill_tensor(*this, planar.get(), width, height, zol::zol_resize_nearst_rrggbb2rrggbb_c3<unsigned char, float>);
  planar.reset();

  if (!predict_and_smooth(*this)) return;
  upscale(*this, letterboxed, mask, width, height);
}

void VovadIvoro::Process_test_1(unsigned char* /*frame*/, int width, int height, int rotation, unsigned char* mask) {
  if (mask == nullptr) return;
  if (width < 1 || height < 1 || static_cast<std::int64_t>(width) * height > INT_MAX) {
    log_once(*this, "the mask size is out of range");
    return;
  }

  update_geometry(*this, width, height, rotation);
  if (!check_large_model(*this)) {
    abandon(*this);
    return;
  }

  // 1. The still image, as interleaved R, G, B.
  std::string error;
  const std::shared_ptr<zol::Image> image = zol::Image::imageWithContentsOfFile(
      (still_image_directory().empty() ? executable_directory() : still_image_directory()) + kStillImageName, &error);
  if (!image) {
    const std::string what = "cannot load " + std::string(kStillImageName) + " (" + error + ")";
    log_once(*this, what.c_str());
    abandon(*this);
    return;
  }
  // The size in points: the file name carries no scale suffix, so points
  // and pixels agree; the copy never reads past the decoded pixels.
  const int image_width = static_cast<int>(image->width());
  const int image_height = static_cast<int>(image->height());
  const std::size_t count = static_cast<std::size_t>(image->width() * image->height());
  const std::size_t available = static_cast<std::size_t>(image->pixel_width()) * image->pixel_height();
  const std::size_t copied = count < available ? count : available;
  std::unique_ptr<unsigned char[]> rgb(new unsigned char[copied * 3 > 0 ? copied * 3 : 1]);
  const unsigned char* rgba = image->rgba();
  for (std::size_t i = 0; i < copied; ++i) std::memcpy(rgb.get() + i * 3, rgba + i * 4, 3);

  // 2. work_rgb only grows here. A regrown work_rgb drops frame_mask, so
  // the frame pipeline reallocates both for its next frame instead of
  // keeping a mask sized for an earlier one.
  const std::int32_t s = image_width * image_height * 3;
  if (work_rgb == nullptr || s > frame_capacity) {
    delete[] work_rgb;
    frame_capacity = s;
    work_rgb = new unsigned char[s > 0 ? s : 1];
    delete[] frame_mask;
    frame_mask = nullptr;
    mask_width = 0;
  }

  // 3. Inspection buffers: the copy, the working image, the tensor.
  const zol::PixelBufferPtr copy_view =
      CreatePixelBuf_RGBRGBRGB<unsigned char>(rgb.get(), image_width, image_height, 3, 1.0f);

  // 4.-5. The timed work starts here.
  float* tensor = input_tensor->dataPointer();
  struct timeval start {};
  zol::platform::time_of_day(&start);
  if (image_width >= 1 && image_height >= 1) std::memcpy(work_rgb, rgb.get(), static_cast<std::size_t>(s));
  const zol::PixelBufferPtr work_view =
      CreatePixelBuf_RGBRGBRGB<unsigned char>(work_rgb, image_width, image_height, 3, 1.0f);

  // 6. Model input.
  const bool letterboxed = fill_tensor(*this, work_rgb, image_width, image_height,
                                       zol::zol_resize_nearst_rgbrgb2rrggbb_c3<unsigned char, float>);
  const zol::PixelBufferPtr tensor_view = CreatePixelBuf<float>(tensor, input_width, input_height, 3, 1.0f);

  // 7.-8. Network and post-processing into the mask.
  if (predict_and_smooth(*this)) upscale(*this, letterboxed, mask, width, height);

  // 9. Pace the caller's loop to one call a frame period.
  zol::platform::sleep_microseconds(remaining_period_us(elapsed_ms_since(start)));
}
