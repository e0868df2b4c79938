#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/image/decoders.h"

namespace zol {
namespace platform {
namespace {

// libpng reports errors by longjmp. The two stage functions below hold
// only trivially destructible locals, so the jump skips no destructor; all
// C++ objects live in decode_png, which has no setjmp of its own.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool has_alpha = false;
  bool interlaced = false;
  char message[256] = {};
};

void on_error(png_structp png, png_const_charp message) {
  PngState* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
  PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (count > state->size - state->pos) png_error(png, "file is truncated");
  std::memcpy(out, state->data + state->pos, count);
  state->pos += count;
}

bool read_header(PngState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_read_fn(s->png, s, read_bytes);
  // Dimensions beyond this are refused by libpng itself while it parses the
  // header; the pixel-count cap follows below.
  png_set_user_limits(s->png, 1u << 20, 1u << 20);
  png_read_info(s->png, s->info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  png_get_IHDR(s->png, s->info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  if (static_cast<std::uint64_t>(width) * height > kMaxImagePixels) {
    std::snprintf(s->message, sizeof s->message, "image of %u x %u pixels is too large", width, height);
    return false;
  }
  const bool has_trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  s->has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || has_trns;

  // Palette, low-bit grey and tRNS become 8-bit RGB(A); 16-bit samples are
  // scaled (not cut) to 8 bits; grey is spread over R, G and B; images
  // without alpha get an opaque fourth byte.
  png_set_expand(s->png);
  if (bit_depth == 16) png_set_scale_16(s->png);
  if ((color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(s->png);
  if (!s->has_alpha) png_set_filler(s->png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);

  if (png_get_rowbytes(s->png, s->info) != static_cast<png_size_t>(width) * 4) {
    std::snprintf(s->message, sizeof s->message, "unexpected pixel layout");
    return false;
  }
  s->width = width;
  s->height = height;
  s->interlaced = png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE;
  return true;
}

// Interlaced images revisit every row in each pass and need all rows at once.
bool read_all_rows(PngState* s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_image(s->png, rows);
  return true;
}

// Other images are read row by row into a growing buffer. The buffer
// belongs to the caller's frame, so the jump skips no destructor.
bool read_rows_in_order(PngState* s, std::vector<unsigned char>* rgba) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  const std::size_t row_bytes = static_cast<std::size_t>(s->width) * 4;
  const std::size_t total = row_bytes * s->height;
  for (png_uint_32 y = 0; y < s->height; ++y) {
    grow_pixels(rgba, (y + 1) * row_bytes, total);
    png_read_row(s->png, rgba->data() + y * row_bytes, nullptr);
  }
  return true;
}

}  // namespace

bool is_png(const unsigned char* data, std::size_t size) { return size >= 8 && png_sig_cmp(data, 0, 8) == 0; }

bool decode_png(const unsigned char* data, std::size_t size, DecodedImage* out, std::string* error) {
  *out = DecodedImage();
  PngState state;
  state.data = data;
  state.size = size;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (state.png) state.info = png_create_info_struct(state.png);
  if (!state.png || !state.info) {
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    if (error) *error = "out of memory";
    return false;
  }

  bool ok = read_header(&state);
  if (ok) {
    out->width = static_cast<int>(state.width);
    out->height = static_cast<int>(state.height);
    out->has_alpha = state.has_alpha;
    if (state.interlaced) {
      const std::size_t row_bytes = static_cast<std::size_t>(state.width) * 4;
      out->rgba.resize(row_bytes * state.height);
      std::vector<png_bytep> rows(state.height);
      for (png_uint_32 y = 0; y < state.height; ++y) rows[y] = out->rgba.data() + y * row_bytes;
      ok = read_all_rows(&state, rows.data());
    } else {
      ok = read_rows_in_order(&state, &out->rgba);
    }
  }
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  if (!ok) {
    *out = DecodedImage();
    if (error) *error = std::string("corrupt PNG image: ") + state.message;
  }
  return ok;
}

}  // namespace platform
}  // namespace zol
