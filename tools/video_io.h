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

  // False with a one-line reason when the file holds no decodable video.
  bool open(const std::string& path, std::string* error);
  // The next frame; false at the end of the stream. Packets that do not
  // decode are skipped, as players do.
  bool read(std::vector<unsigned char>& bgr, int& width, int& height);
  // Frames announced by the container, or estimated from its duration;
  // 0 when unknown.
  std::int64_t expected_frames() const;
  Rate rate() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Encodes frames of 3 bytes a pixel (B, G, R) into a video file whose
// format follows the file name (.mp4, .mkv, .avi, ...). Sizes are made even
// by dropping the last column or row, as 4:2:0 video requires.
class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  bool open(const std::string& path, int width, int height, Rate rate, std::string* error);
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
