#ifndef ZOL_TOOLS_IMAGE_WRITER_H
#define ZOL_TOOLS_IMAGE_WRITER_H

#include <string>

namespace zol_tool {

// Pixel layouts the tool keeps its images in: one grey byte, or blue,
// green and red bytes (the order the library reads frames in).
enum class Layout { kGrey = 1, kBGR = 3 };

// Rows are width x channels bytes without padding. Both return false with
// a one-line reason in *error.
bool write_png(const std::string& path, const unsigned char* pixels, int width, int height, Layout layout,
               std::string* error);
bool write_jpeg(const std::string& path, const unsigned char* pixels, int width, int height, Layout layout,
                int quality, std::string* error);

// Chooses the writer from the file name: .png, or .jpg/.jpeg (any case).
enum class ImageType { kNone, kPNG, kJPEG };
ImageType image_type_for(const std::string& path);
bool write_image(const std::string& path, const unsigned char* pixels, int width, int height, Layout layout,
                 std::string* error);

// The pixel size that a PNG or JPEG file announces in its header, read
// without decoding any pixels. False with the reason in *error (a few
// words, without the path) when the header cannot be read.
bool read_image_size(const std::string& path, int& width, int& height, std::string* error);

}  // namespace zol_tool

#endif
