/*
 * Reads the sample photo with libpng's simplified API into a three-channel OpenCV matrix, can
 * resize it to a square, and points the model directory at the build tree unless one is already
 * set.
 */
#include "bench/support/sample.h"

#include <png.h>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <string>

namespace zol_bench {

cv::Mat load_sample_photo() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(ZOL_BENCH_SAMPLE_DIR) + "/astronaut.png";
  if (!png_image_begin_read_from_file(&image, path.c_str())) return cv::Mat();
  // Asking libpng for BGR gives OpenCV's byte order; the row stride 0 below means packed rows, as
  // the new Mat has.
  image.format = PNG_FORMAT_BGR;
  cv::Mat photo(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC3);
  if (!png_image_finish_read(&image, nullptr, photo.data, 0, nullptr)) return cv::Mat();
  return photo;
}

cv::Mat load_sample_scene(int size) {
  const cv::Mat photo = load_sample_photo();
  if (photo.empty()) return cv::Mat();
  cv::Mat scene;
  cv::resize(photo, scene, cv::Size(size, size), 0, 0, cv::INTER_LINEAR);
  return scene;
}

void use_build_models() {
  // setenv would overwrite, so the getenv test is what keeps a value the caller set.
  if (std::getenv("ZOL_MODEL_DIR") == nullptr) setenv("ZOL_MODEL_DIR", ZOL_BENCH_MODEL_DIR, 1);
}

}  // namespace zol_bench
