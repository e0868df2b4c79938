// Fuzz target: argument handling of the kernels and of the entry
// functions. The first bytes choose sizes, channels, angles and kernel
// parameters; the rest is pixel data. Every call must either succeed or
// refuse, and never write outside its destination.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zol/zol.h"

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int range(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
  // Fills n bytes from the input, repeating it as needed.
  std::vector<unsigned char> pixels(std::size_t n) {
    std::vector<unsigned char> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = size_ ? data_[(pos_ + i) % size_] : 0;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

constexpr unsigned char kGuard = 0xA5;

// A destination with guard bytes on both sides.
struct Guarded {
  explicit Guarded(std::size_t n) : bytes(n + 64, kGuard) {}
  unsigned char* data() { return bytes.data() + 32; }
  bool intact(std::size_t n) const {
    for (std::size_t i = 0; i < 32; ++i)
      if (bytes[i] != kGuard || bytes[32 + n + i] != kGuard) return false;
    return true;
  }
  std::vector<unsigned char> bytes;
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void* shared_context() {
  // The small model, once, on one thread: runs of a thread pool on a
  // loaded machine can wait seconds for a descheduled worker, which the
  // fuzzer would report as hangs of the code under test.
  static void* context = [] {
    void* c = zol_create_context(1);
    if (c != nullptr) (void)zol_set_num_threads(c, 1);
    return c;
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const int width = in.range(-2, 40);
  const int height = in.range(-2, 40);
  const int channels = in.range(0, 4);
  const int dst_width = in.range(-1, 50);
  const int dst_height = in.range(-1, 50);
  static const int kAngles[] = {0, 90, 180, 270, 45, -90, 360, 1};
  const int angle = kAngles[in.byte() % 8];
  const int ksize = in.range(-3, 12);
  const float sigma = in.byte() == 0 ? NAN : static_cast<float>(in.range(-5, 120)) * 0.25f;
  const int data_type = in.byte() % 2;

  const int w = width > 0 ? width : 1;
  const int h = height > 0 ? height : 1;
  const int c = channels > 0 ? channels : 1;
  const std::size_t src_bytes = static_cast<std::size_t>(w) * h * c * 4;
  std::vector<unsigned char> src = in.pixels(src_bytes);

  {  // rotation
    Guarded dst(src_bytes);
    int ow = -7, oh = -7;
    zol::zol_rotate_rgbrgb<unsigned char>(src.data(), width, height, channels, angle, dst.data(), ow, oh);
    check(dst.intact(static_cast<std::size_t>(w) * h * c));
  }
  {  // resize kernels
    const int dw = dst_width > 0 ? dst_width : 1;
    const int dh = dst_height > 0 ? dst_height : 1;
    const std::size_t dst_bytes = static_cast<std::size_t>(dw) * dh * c;
    Guarded dst(dst_bytes);
    zol::zol_resize_nearst_avx<unsigned char, unsigned char>(src.data(), width, height, channels, dst.data(),
                                                             dst_width, dst_height, channels);
    check(dst.intact(dst_bytes));
    Guarded grey(dst_bytes);
    if (c >= 3) {
      zol::zol_resize_nearst_gray_avx<unsigned char, unsigned char>(src.data(), width, height, 3, grey.data(),
                                                                    dst_width, dst_height, 1);
    }
    check(grey.intact(dst_bytes));
    Guarded bilinear(dst_bytes);
    zol::zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(src.data(), width, height, 1,
                                                                          bilinear.data(), dst_width, dst_height, 1);
    check(bilinear.intact(dst_bytes));
    const std::size_t tensor_bytes = static_cast<std::size_t>(dw) * dh * 3 * sizeof(float);
    Guarded tensor(tensor_bytes);
    if (c >= 3) {
      zol::zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>(
          src.data(), width, height, 3, reinterpret_cast<float*>(tensor.data()), dst_width, dst_height, 3, 0);
    }
    check(tensor.intact(tensor_bytes));
  }
  {  // blur, in place, on a copy of the source
    const std::size_t element = data_type == 0 ? 1 : sizeof(float);
    const int step = w * c * static_cast<int>(element);
    std::vector<unsigned char> image(src.begin(), src.begin() + static_cast<std::size_t>(step) * h);
    if (data_type != 0) {  // finite floats only: NaN pixels are legal but make the check below moot
      for (std::size_t i = 0; i + 3 < image.size(); i += 4) image[i + 3] &= 0x3F;
    }
    Guarded dst(image.size());
    std::memcpy(dst.data(), image.data(), image.size());
    zol_image_gaussian_blur_raw_data(dst.data(), width, height, step, channels, dst.data(), width, height, step,
                                     channels, data_type, ksize, sigma);
    check(dst.intact(image.size()));
  }
  {  // morphology
    const std::size_t n = static_cast<std::size_t>(w) * h;
    Guarded eroded(n), dilated(n);
    myenrode(src.data(), eroded.data(), w, h, ksize);
    mydilate(src.data(), dilated.data(), w, h, ksize);
    check(eroded.intact(n) && dilated.intact(n));
  }
  {  // colour conversion of a frame of any size
    const std::size_t yuv_bytes = static_cast<std::size_t>(w) * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    std::vector<unsigned char> yuv = in.pixels(yuv_bytes);
    Guarded rgb(static_cast<std::size_t>(w) * h * 3);
    CvtColorYUV420spToRGBPlanar(yuv.data(), rgb.data(), w, h);
    check(rgb.intact(static_cast<std::size_t>(w) * h * 3));
  }
  if (void* context = shared_context()) {  // the entry function
    const std::size_t n = static_cast<std::size_t>(w) * h;
    Guarded mask(n);
    const int result = zol_feed_frame(context, src.data(), width, height, angle, mask.data());
    check(mask.intact(n));
    const bool valid = width > 0 && height > 0 && (angle == 0 || angle == 90 || angle == 180 || angle == 270);
    check(result == (valid ? 0 : 1));
  }
  return 0;
}
