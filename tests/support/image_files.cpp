/*
 * Builds PNG and JPEG byte streams in memory for the tests through libpng and libjpeg, and
 * supplies file reading, writing and the sample and output paths. encode_png turns a
 * PngDescription into a header, optional palette and tRNS chunks and row data, writing through a
 * callback that appends to a vector. encode_jpeg compresses tightly packed rows into a
 * library-allocated buffer that is copied out and freed.
 */
#include "support/image_files.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zol_test {
namespace {

// libpng calls this for each piece of output; the io pointer is the vector handed to
// png_set_write_fn.
void append_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void flush_nothing(png_structp) {}

// The helper only encodes well-formed inputs; a failure is a broken test.
[[noreturn]] void png_fail(png_structp, png_const_charp message) {
  // libpng's error handler must not return; aborting stops the run at the first encoding error.
  std::fprintf(stderr, "encode_png: %s\n", message);
  std::abort();
}

}  // namespace

std::vector<unsigned char> encode_png(const PngDescription& desc) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, desc.width, desc.height, desc.bit_depth, desc.color_type,
               desc.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Palette bytes are taken three at a time; a trailing one or two bytes are ignored.
  for (std::size_t i = 0; i + 2 < desc.palette.size(); i += 3) {
    palette.push_back(png_color{desc.palette[i], desc.palette[i + 1], desc.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!desc.trns_alpha.empty()) {
    png_set_tRNS(png, info, desc.trns_alpha.data(), static_cast<int>(desc.trns_alpha.size()), nullptr);
  }
  // A negative trns_gray means no grey key; 0 and up writes a tRNS colour.
  if (desc.trns_gray >= 0) {
    png_color_16 colour{};
    colour.gray = static_cast<png_uint_16>(desc.trns_gray);
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  png_write_info(png, info);
  // libpng's row size accounts for bit depth and packing, so 3 one-bit pixels take 1 byte.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(desc.height);
  for (int y = 0; y < desc.height; ++y) {
    rows[y] = const_cast<png_bytep>(desc.rows.data()) + y * row_bytes;
  }
  // The check runs before png_write_image reads any row.
  if (desc.rows.size() < row_bytes * desc.height) png_fail(png, "too few row bytes");
  // With Adam7 set, png_write_image writes all seven passes itself from these full rows.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<unsigned char> encode_jpeg(const unsigned char* pixels, int width, int height, int components, int quality,
                                       bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  // Set before jpeg_set_defaults, which chooses its defaults from the input colour space.
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) {
    // Sampling factors of 1 keep every component at full resolution before the progressive scan
    // script is added.
    for (int c = 0; c < cinfo.num_components; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_simple_progression(&cinfo);
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are read width x components bytes apart, with no padding.
    JSAMPROW row =
        const_cast<unsigned char*>(pixels) + static_cast<std::size_t>(cinfo.next_scanline) * width * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocated the buffer, so it is copied into the vector and then released with
  // free.
  std::vector<unsigned char> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string sample_path(const std::string& name) { return std::string(ZOL_TEST_SAMPLE_DIR) + "/" + name; }

std::string output_path(const std::string& name) {
  // The process id keeps concurrent runs from writing the same file.
  return std::string(ZOL_TEST_OUTPUT_DIR) + "/" + std::to_string(getpid()) + "_" + name;
}

}  // namespace zol_test
