#include <climits>
#include <cstddef>
#include <cstdint>

#include "api/mask_pixels.h"
#include "zol/api.h"

namespace zol {
namespace api {

void copy_mask_to_bgra(const unsigned char* mask, int mask_width, PixelBuffer& buffer) {
  buffer.lock();
  unsigned char* base = buffer.base_address();
  const std::size_t bytes_per_row = buffer.bytes_per_row();
  const int height = buffer.height();
  const int width = buffer.width();
  for (int y = 0; y < height; ++y) {
    unsigned char* row = base + static_cast<std::size_t>(y) * bytes_per_row;
    const unsigned char* src = mask + static_cast<std::size_t>(y) * static_cast<std::size_t>(mask_width);
    for (int x = 0; x < width; ++x) {
      const unsigned char v = src[x];
      unsigned char* pixel = row + 4 * static_cast<std::size_t>(x);
      pixel[0] = v;
      pixel[1] = v;
      pixel[2] = v;
      pixel[3] = 255;
    }
  }
  buffer.unlock();
}

}  // namespace api
}  // namespace zol

ZOL::ZOL() { init(); }

// Owning the context means releasing it with the object.
ZOL::~ZOL() {
  if (model != nullptr) zol_destroy_context(model);
}

ZOL* ZOL::init() {
  model = nullptr;
  return this;
}

void ZOL::create_context() {
  // A second call replaces the context instead of leaking the first.
  if (model != nullptr) zol_destroy_context(model);
  model = zol_create_context(0);
}

zol::PixelBufferPtr ZOL::feed_frame(char* frame, int src_width, int src_height, char* mask) {
  // No image can be made of sizes below 1, of a frame too large for the
  // engine, or of a missing mask.
  if (src_width < 1 || src_height < 1 || mask == nullptr) return nullptr;
  if (static_cast<std::int64_t>(src_width) * static_cast<std::int64_t>(src_height) > INT_MAX / 3) return nullptr;
  unsigned char* mask_bytes = reinterpret_cast<unsigned char*>(mask);
  if (frame != nullptr && model != nullptr) {
    zol_feed_frame(model, reinterpret_cast<unsigned char*>(frame), src_width, src_height, 0, mask_bytes);
  }
  zol::PixelBufferPtr buffer = zol::PixelBuffer::Create(src_width, src_height);
  if (!buffer) return nullptr;
  zol::api::copy_mask_to_bgra(mask_bytes, src_width, *buffer);
  return buffer;
}

int ZOL::destroy_context(void* /*unused*/) {
  zol_destroy_context(model);
  // Forgetting the handle makes a second destroy or a later feed harmless.
  model = nullptr;
  return 1;
}
