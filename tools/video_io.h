#ifndef ZOL_TOOLS_VIDEO_IO_H
#define ZOL_TOOLS_VIDEO_IO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zol_tool {

// A frame rate as a fraction, frames per second = num / den.
struct Rate {
  int num = 25;
  int den = 1;
};

// Decodes the first video stream of a file into frames of 3 bytes a pixel
// in B, G, R order, rows without padding.
class VideoReader {
 public:
  VideoReader();
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // False with a one-line reason when the file holds no decodable video,
  // or when its frames have more than max_pixels pixels (0: no limit);
  // the size is read from the stream's header, before anything is decoded.
  bool open(const std::string& path, std::string* error, std::int64_t max_pixels = 0);
  // The next frame; false at the end of the stream, or at a frame over the
  // pixel limit (then over_limit() says so). Packets that do not decode
  // are skipped, as players do.
  bool read(std::vector<unsigned char>& bgr, int& width, int& height);
  // Empty, or the frame size that made open() or read() stop at the pixel
  // limit ("WxH pixels a frame, over the limit of N").
  const std::string& over_limit() const { return over_limit_; }
  // Frames announced by the container, or estimated from its duration;
  // 0 when unknown.
  std::int64_t expected_frames() const;
  Rate rate() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string over_limit_;
};

// Encodes frames of 3 bytes a pixel (B, G, R) into a video file whose
// format follows the file name (.mp4, .mkv, .avi, ...). An odd width or
// height is kept when the encoder has a pixel format without chroma
// subsampling in that direction (4:4:4 for H.264); otherwise the last
// column or row is dropped and warning() says so.
class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  bool open(const std::string& path, int width, int height, Rate rate, std::string* error);
  // Empty, or one line on how the written size differs from the frames'.
  const std::string& warning() const;
  // Frames must have the width and height given to open().
  bool write(const unsigned char* bgr, std::string* error);
  // Flushes the encoder and closes the file.
  bool finish(std::string* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True when libavformat knows an output format for the file name.
bool is_video_file_name(const std::string& path);

}  // namespace zol_tool

#endif
