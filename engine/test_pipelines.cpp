// The two test pipelines: the frame pipeline's network and post-processing
// driven from an NV21 camera frame (Process_test) or from a still image
// beside the program, paced to 15 frames a second (Process_test_1). Unlike
// the frame pipeline they run the network on every call, binarise its
// foreground plane, blur harder, skip the tone curve and the edge band and
// write the mask straight from the up-scaling.

#include "engine/test_pipelines.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/frame_pipeline.h"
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

// One frame period at 15 frames a second, in microseconds (1e6 / 15).
constexpr double kFramePeriodUs = 66666.0;

void log_once(VovadIvoro& engine, const char* what) {
  if (engine.test_pipeline_failure_logged) return;
  engine.test_pipeline_failure_logged = true;
  zol::platform::log_error("test pipeline: %s; the mask is left unchanged", what);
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

  zol::engine::smooth_over_time(engine);
  return true;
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

  zol::engine::update_geometry(*this, width, height, rotation);

  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::unique_ptr<unsigned char[]> planar(new unsigned char[pixels * 3]);
  CvtColorYUV420spToRGBPlanar(frame, planar.get(), width, height);
  if (!check_large_model(*this)) {
    abandon(*this);
    return;
  }

  const bool letterboxed =
      zol::engine::fill_tensor(*this, planar.get(), width, height,
                               zol::zol_resize_nearst_rrggbb2rrggbb_c3<unsigned char, float>);
  planar.reset();

  if (!predict_and_smooth(*this)) return;
  zol::engine::upscale_map(*this, letterboxed, mask, width, height);
}

void VovadIvoro::Process_test_1(unsigned char* /*frame*/, int width, int height, int rotation, unsigned char* mask) {
  if (mask == nullptr) return;
  if (width < 1 || height < 1 || static_cast<std::int64_t>(width) * height > INT_MAX) {
    log_once(*this, "the mask size is out of range");
    return;
  }

  zol::engine::update_geometry(*this, width, height, rotation);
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
  const bool letterboxed = zol::engine::fill_tensor(*this, work_rgb, image_width, image_height,
                                       zol::zol_resize_nearst_rgbrgb2rrggbb_c3<unsigned char, float>);
  const zol::PixelBufferPtr tensor_view = CreatePixelBuf<float>(tensor, input_width, input_height, 3, 1.0f);

  // 7.-8. Network and post-processing into the mask.
  if (predict_and_smooth(*this)) zol::engine::upscale_map(*this, letterboxed, mask, width, height);

  // 9. Pace the caller's loop to one call a frame period.
  zol::platform::sleep_microseconds(remaining_period_us(elapsed_ms_since(start)));
}
