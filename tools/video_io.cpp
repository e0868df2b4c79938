/*
 * Reads and writes video through FFmpeg behind VideoReader and VideoWriter, each keeping its libav
 * objects in a private State whose destructor frees them. The reader rejects video over a pixel
 * budget, first from header sizes and then for each decoded frame, and turns frames into packed
 * BGR rows through swscale. The writer takes its container and encoder from the file name,
 * converts BGR frames into the encoder's pixel format and writes the packets. Open must succeed
 * before write, and finish flushes the encoder and writes the trailer, after which write and
 * finish return false.
 */
#include "tools/video_io.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zol_tool {

namespace {

// Turns a negative libav error code into its text; the zeroed buffer stays terminated even if
// nothing is written.
std::string av_message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The tool reports failures in its own words, one line each.
void quiet_libav() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace

// ---------------------------------------------------------------- reading

struct VideoReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* bgr = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  bool draining = false;
  bool finished = false;
  std::int64_t max_pixels = 0;

  // Runs on every path that resets state_, including a failed open, so some of these pointers can
  // still be null.
  ~State() {
    sws_freeContext(sws);
    av_frame_free(&bgr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  // Converts the decoded frame into tightly packed B, G, R rows.
  bool convert(std::vector<unsigned char>& out, int& width, int& height) {
    width = frame->width;
    height = frame->height;
    // A frame without a size cannot be converted, so the caller skips it.
    if (width < 1 || height < 1) return false;
    // The cached context is reused while the source size and format stay the same and rebuilt when
    // they change, so mid-stream changes are followed.
    sws = sws_getCachedContext(sws, width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                               AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws == nullptr) return false;
    // The BGR buffer is reallocated only on a size change; its format is always BGR24.
    if (bgr->width != width || bgr->height != height) {
      av_frame_unref(bgr);
      bgr->format = AV_PIX_FMT_BGR24;
      bgr->width = width;
      bgr->height = height;
      if (av_frame_get_buffer(bgr, 0) < 0) return false;
    }
    sws_scale(sws, frame->data, frame->linesize, 0, height, bgr->data, bgr->linesize);
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    out.resize(row * static_cast<std::size_t>(height));
    // Copies row by row because the buffer's linesize can exceed width x 3 for alignment, while
    // out holds rows without padding.
    for (int y = 0; y < height; ++y) {
      std::memcpy(out.data() + row * static_cast<std::size_t>(y), bgr->data[0] + static_cast<std::ptrdiff_t>(y) * bgr->linesize[0],
                  row);
    }
    return true;
  }
};

VideoReader::VideoReader() = default;
VideoReader::~VideoReader() = default;

namespace {

// "WxH pixels a frame, over the limit of N" for a size over max_pixels, else empty.
std::string over_budget(std::int64_t width, std::int64_t height, std::int64_t max_pixels) {
  // A limit of zero or less means no limit. With a limit of 8294400, a 4000x3000 frame has
  // 12000000 pixels and yields "4000x3000 pixels a frame, over the limit of 8294400".
  if (max_pixels <= 0 || width * height <= max_pixels) return std::string();
  return std::to_string(width) + "x" + std::to_string(height) + " pixels a frame, over the limit of " +
         std::to_string(max_pixels);
}

}  // namespace

bool VideoReader::open(const std::string& path, std::string* error, std::int64_t max_pixels) {
  quiet_libav();
  // Any earlier file's state is dropped, and over_limit_ is cleared so it describes only this
  // file.
  state_.reset(new State());
  State& s = *state_;
  s.max_pixels = max_pixels;
  over_limit_.clear();
  int ret = avformat_open_input(&s.format, path.c_str(), nullptr, nullptr);
  if (ret < 0) {
    if (error) *error = av_message(ret);
    state_.reset();
    return false;
  }
  // Containers that state the frame size in their header are checked
  // before the stream probe decodes a frame.
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    const AVCodecParameters* p = s.format->streams[i]->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // Every video stream is checked here, not only the one chosen later; a header without a size
    // gives 0 pixels, which passes.
    over_limit_ = over_budget(p->width, p->height, max_pixels);
    if (!over_limit_.empty()) {
      if (error) *error = over_limit_;
      state_.reset();
      return false;
    }
  }
  // Probing may decode frames, which is why the header check comes first.
  ret = avformat_find_stream_info(s.format, nullptr);
  if (ret < 0) {
    if (error) *error = av_message(ret);
    state_.reset();
    return false;
  }
  const AVCodec* decoder = nullptr;
  // Returns the stream index and sets the decoder, or a negative code; AVERROR_DECODER_NOT_FOUND
  // means a video stream was found but nothing can decode it.
  s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (s.stream < 0 || decoder == nullptr) {
    if (error) *error = s.stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "no video stream";
    state_.reset();
    return false;
  }
  const AVCodecParameters* stream_size = s.format->streams[s.stream]->codecpar;
  // Checked again because probing can fill in a size the header left out.
  over_limit_ = over_budget(stream_size->width, stream_size->height, max_pixels);
  if (!over_limit_.empty()) {
    if (error) *error = over_limit_;
    state_.reset();
    return false;
  }
  s.codec = avcodec_alloc_context3(decoder);
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  s.bgr = av_frame_alloc();
  // One check covers all four allocations; the destructor frees whichever did succeed.
  if (s.codec == nullptr || s.packet == nullptr || s.frame == nullptr || s.bgr == nullptr) {
    if (error) *error = "out of memory";
    state_.reset();
    return false;
  }
  ret = avcodec_parameters_to_context(s.codec, s.format->streams[s.stream]->codecpar);
  if (ret >= 0) ret = avcodec_open2(s.codec, decoder, nullptr);
  if (ret < 0) {
    if (error) *error = "cannot open its video decoder: " + av_message(ret);
    state_.reset();
    return false;
  }
  return true;
}

// Pulls frames first and feeds packets only when the decoder asks for more, returning as soon as
// one frame is converted.
bool VideoReader::read(std::vector<unsigned char>& bgr, int& width, int& height) {
  if (!state_ || state_->finished) return false;
  State& s = *state_;
  for (;;) {
    int ret = avcodec_receive_frame(s.codec, s.frame);
    if (ret == 0) {
      // A stream may change its size part-way; the limit holds for every frame.
      over_limit_ = over_budget(s.frame->width, s.frame->height, s.max_pixels);
      if (!over_limit_.empty()) {
        av_frame_unref(s.frame);
        // An over-budget frame stops the reader for good; over_limit_ keeps the message.
        s.finished = true;
        return false;
      }
      const bool ok = s.convert(bgr, width, height);
      av_frame_unref(s.frame);
      if (ok) return true;
      // A frame that fails to convert is dropped and reading goes on.
      continue;
    }
    // EAGAIN means the decoder wants input; any other code, or EAGAIN once draining, ends the
    // stream so the loop cannot spin.
    if (ret != AVERROR(EAGAIN) || s.draining) {
      s.finished = true;
      return false;
    }
    ret = av_read_frame(s.format, s.packet);
    if (ret < 0) {
      // End of file, or a read error that ends the stream the same way.
      avcodec_send_packet(s.codec, nullptr);
      s.draining = true;
      continue;
    }
    // Packets of other streams are dropped; the packet is unreferenced each time so it can be
    // reused.
    if (s.packet->stream_index == s.stream) avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
  }
}

// Uses the container's frame count when it has one, otherwise duration times rate: a duration of
// 900000 in a 1/90000 time base is 10 s, and at 30000/1001 that gives 299.7, rounded to 300.
std::int64_t VideoReader::expected_frames() const {
  if (!state_) return 0;
  const AVStream* stream = state_->format->streams[state_->stream];
  if (stream->nb_frames > 0) return stream->nb_frames;
  const Rate r = rate();
  if (stream->duration > 0 && r.den > 0) {
    const double seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    return static_cast<std::int64_t>(seconds * r.num / r.den + 0.5);
  }
  return 0;
}

// Keeps the default Rate unless libav's guess has a positive numerator and denominator.
Rate VideoReader::rate() const {
  Rate r;
  if (!state_) return r;
  const AVRational guess = av_guess_frame_rate(state_->format, state_->format->streams[state_->stream], nullptr);
  if (guess.num > 0 && guess.den > 0) {
    r.num = guess.num;
    r.den = guess.den;
  }
  return r;
}

// ---------------------------------------------------------------- writing

struct VideoWriter::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  int width = 0;   // of the frames given
  int height = 0;
  std::int64_t next_pts = 0;
  std::string warning;
  bool header_written = false;
  bool finished = false;

  ~State() {
    // Writing the trailer here closes the container properly even when finish was never called.
    if (header_written && !finished) av_write_trailer(format);
    // Formats flagged AVFMT_NOFILE have no output file of their own to close.
    if (format != nullptr && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_free_context(format);
  }

  // Sends one frame (or null to flush) and writes every packet that comes out.
  int encode(AVFrame* input) {
    // A null input flushes the encoder; EAGAIN (needs more input) and AVERROR_EOF (fully flushed)
    // both count as success.
    int ret = avcodec_send_frame(codec, input);
    if (ret < 0) return ret;
    for (;;) {
      ret = avcodec_receive_packet(codec, packet);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
      if (ret < 0) return ret;
      // Packets come out in the codec's time base and are rescaled to the stream's, which the
      // muxer may have changed in avformat_write_header.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      ret = av_interleaved_write_frame(format, packet);
      if (ret < 0) return ret;
    }
  }
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

namespace {

// The first 8-bit pixel format of the encoder that keeps a width and height
// of this parity (no chroma subsampling across an odd dimension), or
// AV_PIX_FMT_NONE.
AVPixelFormat format_for_size(const AVCodec* encoder, int width, int height) {
  // Without a list, YUV 4:2:0 is assumed, which needs both sizes even.
  if (encoder->pix_fmts == nullptr) return (width | height) & 1 ? AV_PIX_FMT_NONE : AV_PIX_FMT_YUV420P;
  for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
    // Only 8-bit formats that are not hardware surfaces are considered.
    if (d == nullptr || d->comp[0].depth != 8 || (d->flags & AV_PIX_FMT_FLAG_HWACCEL)) continue;
    // For width 641, a 4:2:0 format (log2_chroma_w 1) is skipped, while a 4:4:4 one is kept.
    if ((width & 1) && d->log2_chroma_w != 0) continue;
    if ((height & 1) && d->log2_chroma_h != 0) continue;
    if (!sws_isSupportedOutput(*f)) continue;
    return *f;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

const std::string& VideoWriter::warning() const {
  // A static empty string gives a reference that stays valid when there is no state.
  static const std::string kNone;
  return state_ ? state_->warning : kNone;
}

bool VideoWriter::open(const std::string& path, int width, int height, Rate rate, std::string* error) {
  quiet_libav();
  state_.reset(new State());
  State& s = *state_;
  // Prefixes every error with the path and drops the state, freeing whatever was built so far.
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot write video '" + path + "': " + why;
    state_.reset();
    return false;
  };
  s.width = width;
  s.height = height;
  if (width < 2 || height < 2) return fail("frames smaller than 2 x 2");
  // The container is guessed from the file name.
  avformat_alloc_output_context2(&s.format, nullptr, nullptr, path.c_str());
  if (s.format == nullptr) return fail("no video format for this file name");
  const AVCodec* encoder = avcodec_find_encoder(s.format->oformat->video_codec);
  if (encoder == nullptr) return fail("no encoder for this format");
  // The full size where the encoder has a format for it; otherwise even
  // sizes, as 4:2:0 video requires, and a warning.
  AVPixelFormat pixel_format = format_for_size(encoder, width, height);
  int coded_width = width;
  int coded_height = height;
  if (pixel_format == AV_PIX_FMT_NONE) {
    // Clearing the low bit rounds down to even: 641x481 becomes 640x480.
    coded_width = width & ~1;
    coded_height = height & ~1;
    pixel_format = encoder->pix_fmts != nullptr ? encoder->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    s.warning = "the " + std::string(encoder->name) + " encoder needs even sizes: the video is " +
                std::to_string(coded_width) + "x" + std::to_string(coded_height) + ", the frames " +
                std::to_string(width) + "x" + std::to_string(height) + " (the last column or row is left out)";
  }
  s.stream = avformat_new_stream(s.format, nullptr);
  s.codec = avcodec_alloc_context3(encoder);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (s.stream == nullptr || s.codec == nullptr || s.frame == nullptr || s.packet == nullptr) {
    return fail("out of memory");
  }
  s.codec->width = coded_width;
  s.codec->height = coded_height;
  // The time base is the inverse of the rate, so each frame advances pts by one: 30000/1001 gives
  // a time base of 1001/30000.
  s.codec->time_base = AVRational{rate.den, rate.num};
  s.codec->framerate = AVRational{rate.num, rate.den};
  s.codec->gop_size = 12;
  s.codec->pix_fmt = pixel_format;
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Quality over size for a preview; harmless for encoders without these.
  av_opt_set(s.codec->priv_data, "preset", "fast", 0);
  // These options are set on the encoder's private options; their return values are ignored, so an
  // encoder without them still opens.
  av_opt_set(s.codec->priv_data, "crf", "18", 0);
  int ret = avcodec_open2(s.codec, encoder, nullptr);
  if (ret < 0) return fail("cannot open the encoder: " + av_message(ret));
  ret = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
  if (ret < 0) return fail(av_message(ret));
  s.stream->time_base = s.codec->time_base;
  s.frame->format = s.codec->pix_fmt;
  s.frame->width = coded_width;
  s.frame->height = coded_height;
  ret = av_frame_get_buffer(s.frame, 0);
  if (ret < 0) return fail(av_message(ret));
  // Source and destination have the same size, so only the pixel format is converted.
  s.sws = sws_getContext(coded_width, coded_height, AV_PIX_FMT_BGR24, coded_width, coded_height, s.codec->pix_fmt,
                         SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (s.sws == nullptr) return fail("no conversion to the encoder's pixel format");
  if (!(s.format->oformat->flags & AVFMT_NOFILE)) {
    ret = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) return fail(av_message(ret));
  }
  ret = avformat_write_header(s.format, nullptr);
  if (ret < 0) return fail(av_message(ret));
  // From here the destructor writes a trailer if finish is not called.
  s.header_written = true;
  return true;
}

bool VideoWriter::write(const unsigned char* bgr, std::string* error) {
  if (!state_ || state_->finished) return false;
  State& s = *state_;
  // The encoder may still hold a reference to the previous frame's buffer, so the frame is made
  // writable before it is overwritten.
  int ret = av_frame_make_writable(s.frame);
  if (ret >= 0) {
    // Rows are read at their full stride; a coded size smaller than the
    // frames' drops the odd last column and row.
    const std::uint8_t* src[4] = {bgr, nullptr, nullptr, nullptr};
    // The stride uses the full frame width, so a dropped last column is skipped on every row.
    const int src_stride[4] = {s.width * 3, 0, 0, 0};
    // Converts only the coded height, leaving out an odd last row.
    sws_scale(s.sws, src, src_stride, 0, s.codec->height, s.frame->data, s.frame->linesize);
    // Frames are stamped 0, 1, 2 and so on, matching the time base of one frame.
    s.frame->pts = s.next_pts++;
    ret = s.encode(s.frame);
  }
  if (ret < 0) {
    if (error) *error = "cannot encode a frame: " + av_message(ret);
    return false;
  }
  return true;
}

bool VideoWriter::finish(std::string* error) {
  if (!state_ || state_->finished) return false;
  State& s = *state_;
  // Flushes the encoder; the trailer is written only if the flush succeeded.
  int ret = s.encode(nullptr);
  if (ret >= 0) ret = av_write_trailer(s.format);
  // Marked finished whatever the result, so the destructor writes no second trailer and later
  // write or finish calls return false.
  s.finished = true;
  if (ret >= 0 && !(s.format->oformat->flags & AVFMT_NOFILE)) ret = avio_closep(&s.format->pb);
  if (ret < 0) {
    if (error) *error = "cannot finish the video: " + av_message(ret);
    return false;
  }
  return true;
}

bool is_video_file_name(const std::string& path) {
  // True when libav has an output format for the file name.
  return av_guess_format(nullptr, path.c_str(), nullptr) != nullptr;
}

}  // namespace zol_tool
