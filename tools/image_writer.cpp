/*
 * Writes packed grey or B, G, R pixels as PNG through libpng's simplified API or as JPEG through
 * libjpeg, picking the format from the file extension. It also reads the size a PNG or JPEG header
 * announces, trying PNG first and then JPEG. libjpeg errors go through jpeg_error_exit, which
 * formats the message into a JpegError and longjmps back to the setjmp in the helper that made the
 * call. The callers open and close the file and build the error string outside those longjmp
 * frames.
 */
#include "tools/image_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace zol_tool {

namespace {

// The dot must come after the last slash, so "a.d/name" has no extension, while "x/Photo.JPG"
// gives "jpg".
std::string lower_extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// manager must stay the first member: cinfo->err points at it, and jpeg_error_exit casts that
// pointer back to the whole JpegError.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Warnings are not the tool's to print: it reports in one line of its own.
void jpeg_quiet(j_common_ptr) {}

// libjpeg expects error_exit never to return, so after formatting the message this jumps to the
// caller's setjmp.
void jpeg_error_exit(j_common_ptr cinfo) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

}  // namespace

// PNG_FORMAT_BGR lets libpng take the tool's B, G, R bytes without a conversion. A row stride of 0
// means rows are exactly width times channels bytes.
bool write_png(const std::string& path, const unsigned char* pixels, int width, int height, Layout layout,
               std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = layout == Layout::kGrey ? PNG_FORMAT_GRAY : PNG_FORMAT_BGR;
  if (png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr) == 0) {
    if (error) *error = "cannot write PNG '" + path + "': " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

namespace {

// libjpeg reports errors by longjmp, so this frame holds nothing with a
// destructor and the caller turns the message into a string.
bool compress_jpeg(std::FILE* file, const unsigned char* pixels, unsigned char* row, int width, int height,
                   Layout layout, int quality, JpegError* jerr) {
  // The error manager is installed and setjmp armed before jpeg_create_compress, so an error
  // anywhere from there on lands in the cleanup branch.
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&jerr->manager);
  jerr->manager.error_exit = jpeg_error_exit;
  if (setjmp(jerr->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  // The Layout values 1 and 3 are the channel counts, so the enum value is the component count.
  cinfo.input_components = static_cast<int>(layout);
  cinfo.in_color_space = layout == Layout::kGrey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<int>(layout);
  while (cinfo.next_scanline < cinfo.image_height) {
    const unsigned char* src = pixels + cinfo.next_scanline * stride;
    JSAMPROW rows[1];
    // Grey rows go to libjpeg directly. Colour rows are reordered into the caller's scratch row,
    // which must hold width * 3 bytes.
    if (layout == Layout::kGrey) {
      rows[0] = const_cast<unsigned char*>(src);
    } else {
      // libjpeg wants R, G, B.
      for (int x = 0; x < width; ++x) {
        row[3 * x + 0] = src[3 * x + 2];
        row[3 * x + 1] = src[3 * x + 1];
        row[3 * x + 2] = src[3 * x + 0];
      }
      rows[0] = row;
    }
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

bool write_jpeg(const std::string& path, const unsigned char* pixels, int width, int height, Layout layout,
                int quality, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    if (error) *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  JpegError jerr;
  // The scratch row is allocated here, outside compress_jpeg, because a longjmp would skip the
  // vector's destructor.
  const bool ok = compress_jpeg(file, pixels, row.data(), width, height, layout, quality, &jerr);
  // The file is closed before ok is checked, so it is closed on every path. A failed compression
  // then also deletes the partial file.
  const bool closed = std::fclose(file) == 0;
  if (!ok) {
    if (error) *error = "cannot write JPEG '" + path + "': " + jerr.message;
    std::remove(path.c_str());
    return false;
  }
  if (!closed) {
    if (error) *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// Only the header is read. Warnings are silenced through output_message, and a fatal error's text
// is left in jerr for the caller.
bool read_jpeg_size(std::FILE* file, JDIMENSION& width, JDIMENSION& height, JpegError* jerr) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&jerr->manager);
  jerr->manager.error_exit = jpeg_error_exit;
  jerr->manager.output_message = jpeg_quiet;
  if (setjmp(jerr->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  width = cinfo.image_width;
  height = cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

bool read_image_size(const std::string& path, int& width, int& height, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  // The simplified API reads only the PNG header here and returns nonzero on success. The image is
  // freed on both paths.
  if (png_image_begin_read_from_file(&png, path.c_str()) != 0) {
    width = static_cast<int>(png.width);
    height = static_cast<int>(png.height);
    png_image_free(&png);
    return true;
  }
  png_image_free(&png);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  JDIMENSION w = 0;
  JDIMENSION h = 0;
  JpegError jerr;
  const bool ok = read_jpeg_size(file, w, h, &jerr);
  std::fclose(file);
  if (!ok) {
    // When the file is neither a PNG nor a readable JPEG, the reason given is libjpeg's message.
    if (error) *error = jerr.message;
    return false;
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

ImageType image_type_for(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext == "png") return ImageType::kPNG;
  if (ext == "jpg" || ext == "jpeg") return ImageType::kJPEG;
  return ImageType::kNone;
}

bool write_image(const std::string& path, const unsigned char* pixels, int width, int height, Layout layout,
                 std::string* error) {
  switch (image_type_for(path)) {
    case ImageType::kPNG:
      return write_png(path, pixels, width, height, layout, error);
    case ImageType::kJPEG:
      // JPEG output always uses quality 92.
      return write_jpeg(path, pixels, width, height, layout, 92, error);
    case ImageType::kNone:
      break;
  }
  if (error) *error = "cannot write '" + path + "': the name must end in .png or .jpg";
  return false;
}

}  // namespace zol_tool
