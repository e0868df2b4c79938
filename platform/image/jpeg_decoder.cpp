#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstring>

#include "platform/image/decoders.h"

namespace zol {
namespace platform {
namespace {

// libjpeg reports errors through error_exit, which must not return: it
// jumps back into the stage function that is running. The stage functions
// hold only trivially destructible locals, so the jump skips no destructor.
struct JpegState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  std::jmp_buf jump;
  bool cmyk = false;
  char message[JMSG_LENGTH_MAX] = {};
};

constexpr long kMaxDecoderMemory = 1L << 30;

JpegState* state_of(j_common_ptr cinfo) {
  // err is the second member; cinfo->err points at it.
  return reinterpret_cast<JpegState*>(reinterpret_cast<char*>(cinfo->err) - offsetof(JpegState, err));
}

void on_error_exit(j_common_ptr cinfo) {
  JpegState* state = state_of(cinfo);
  if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
    // What libjpeg says when its memory limit is reached.
    std::snprintf(state->message, sizeof state->message, "image too large for the decoder's memory limit");
  } else {
    (*cinfo->err->format_message)(cinfo, state->message);
  }
  std::longjmp(state->jump, 1);
}

// Warnings that mean pixel data is missing or damaged fail the decode
// (libjpeg would otherwise fill the rest of a truncated file with grey);
// harmless ones about metadata are ignored.
void on_emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
      return;
    default:
      on_error_exit(cinfo);
  }
}

void on_output_message(j_common_ptr) {}

bool read_header(JpegState* s, const unsigned char* data, std::size_t size) {
  if (setjmp(s->jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  // A progressive file keeps all its coefficients in memory while it is
  // read; a file that claims a huge image fails cleanly instead of taking
  // gigabytes first.
  s->cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&s->cinfo, TRUE);
  const std::uint64_t pixels = static_cast<std::uint64_t>(s->cinfo.image_width) * s->cinfo.image_height;
  if (pixels == 0 || pixels > kMaxImagePixels) {
    std::snprintf(s->message, sizeof s->message, "image of %u x %u pixels is %s", s->cinfo.image_width,
                  s->cinfo.image_height, pixels == 0 ? "empty" : "too large");
    return false;
  }
  // CMYK cannot be turned into RGB by libjpeg; it is decoded as is and
  // converted below. Everything else comes out as RGBA with opaque alpha.
  s->cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
  s->cinfo.out_color_space = s->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // Starting takes the decoder's own memory (all coefficients of a
  // progressive file, within the limit above) before any pixel memory.
  jpeg_start_decompress(&s->cinfo);
  return s->cinfo.output_components == 4;
}

// Rows go into a growing buffer that belongs to the caller's frame, so the
// jump skips no destructor.
bool read_rows(JpegState* s, std::vector<unsigned char>* rgba) {
  if (setjmp(s->jump)) return false;
  const std::size_t row_bytes = static_cast<std::size_t>(s->cinfo.output_width) * 4;
  const std::size_t total = row_bytes * s->cinfo.output_height;
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    grow_pixels(rgba, (s->cinfo.output_scanline + std::size_t{1}) * row_bytes, total);
    JSAMPROW row = rgba->data() + s->cinfo.output_scanline * row_bytes;
    if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) {
      std::snprintf(s->message, sizeof s->message, "image data ends early");
      return false;
    }
  }
  // The trailing end-of-image marker is not required: the pixels are all
  // there by now, and some cameras leave it out.
  return true;
}

// Adobe writes CMYK inverted (0 is full ink), so R = C x K / 255 on the
// stored values; other CMYK writers are rare enough to ignore.
void cmyk_to_rgba(unsigned char* pixels, std::size_t count, bool inverted) {
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* p = pixels + i * 4;
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    p[0] = static_cast<unsigned char>((c * k + 127) / 255);
    p[1] = static_cast<unsigned char>((m * k + 127) / 255);
    p[2] = static_cast<unsigned char>((y * k + 127) / 255);
    p[3] = 255;
  }
}

}  // namespace

bool is_jpeg(const unsigned char* data, std::size_t size) {
  return size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
}

bool decode_jpeg(const unsigned char* data, std::size_t size, DecodedImage* out, std::string* error) {
  *out = DecodedImage();
  JpegState state;
  std::memset(&state.cinfo, 0, sizeof state.cinfo);
  state.cinfo.err = jpeg_std_error(&state.err);
  state.err.error_exit = on_error_exit;
  state.err.emit_message = on_emit_message;
  state.err.output_message = on_output_message;

  bool ok = read_header(&state, data, size);
  if (ok) {
    out->width = static_cast<int>(state.cinfo.output_width);
    out->height = static_cast<int>(state.cinfo.output_height);
    ok = read_rows(&state, &out->rgba);
    if (ok && state.cmyk) {
      cmyk_to_rgba(out->rgba.data(), static_cast<std::size_t>(out->width) * out->height,
                   state.cinfo.saw_Adobe_marker != 0);
    }
  }
  // Safe on the zeroed struct too, should creation itself have failed.
  jpeg_destroy_decompress(&state.cinfo);
  if (!ok) {
    *out = DecodedImage();
    if (error) *error = std::string("corrupt JPEG image: ") + (state.message[0] ? state.message : "unsupported layout");
  }
  return ok;
}

}  // namespace platform
}  // namespace zol
