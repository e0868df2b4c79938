// zolmask and zolbokeh against direct library calls: the same frames in the
// same order give the same bytes, whatever the input layout, stride, size or
// turn. Elements are registered from the static library, so the test runs
// without a plugin path (and under the sanitizers).
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gst/gstzol.h"
#include "zol/zol.h"

namespace {

// Sample images come from a directory fixed at build time; the astronaut photo feeds every test
// and the cat photo serves as a replacement background.
const std::string kSamples = ZOL_TEST_SAMPLE_DIR;

// A picture in B, G, R without padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;
};

// Frames of a pan across the sample photo: each one is a width x height
// window moved by `step` pixels, so that the scheduler sees motion.
std::vector<Picture> pan_frames(int width, int height, int count, int step) {
  // Loaded once and shared by every later call; if the load fails, each call records a test
  // failure and returns no frames.
  static std::shared_ptr<zol::Image> photo;
  if (!photo) photo = zol::Image::imageWithContentsOfFile(kSamples + "/astronaut.png");
  EXPECT_TRUE(photo) << "no sample photo in " << kSamples;
  std::vector<Picture> frames;
  if (!photo) return frames;
  const int pw = photo->pixel_width();
  const int ph = photo->pixel_height();
  for (int k = 0; k < count; ++k) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bgr.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Scaled so that the whole photo width fits, then shifted.
        const int sx = std::min(pw - 1, (x * pw / width + k * step) % pw);
        const int sy = std::min(ph - 1, y * ph / height);
        // The photo is read as R, G, B, A, so the three writes below swap the first and third
        // bytes to store B, G, R.
        const std::uint8_t* s = photo->rgba() + (static_cast<std::size_t>(sy) * pw + sx) * 4;
        std::uint8_t* d = &p.bgr[(static_cast<std::size_t>(y) * width + x) * 3];
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
    }
    frames.push_back(std::move(p));
  }
  return frames;
}

struct Format {
  const char* name;
  int channels;
  // True when red comes before blue in memory; green always sits at byte 1, and the fourth byte,
  // when there is one, is never colour.
  bool red_first;
};
const Format kFormats[] = {
    {"BGR", 3, false}, {"RGB", 3, true}, {"BGRx", 4, false}, {"RGBx", 4, true}, {"BGRA", 4, false}, {"RGBA", 4, true},
};

// A buffer holding the picture in `format`, rows `stride` bytes apart (0:
// GStreamer's default stride), with a video meta that says so.
GstBuffer* make_buffer(const Picture& p, const Format& format, int stride, GstClockTime pts) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, gst_video_format_from_string(format.name), p.width, p.height);
  // Stride 0 means the stride GStreamer's own video info gives, which pads rows; for BGR at width
  // 101 that is 304 bytes rather than 303.
  if (stride == 0) stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  const gsize size = static_cast<gsize>(stride) * p.height;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  std::memset(map.data, 0xA5, size);  // padding that must not be read as pixels
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = &p.bgr[(static_cast<std::size_t>(y) * p.width + x) * 3];
      std::uint8_t* d = map.data + static_cast<std::size_t>(y) * stride + x * format.channels;
      d[format.red_first ? 2 : 0] = s[0];
      d[1] = s[1];
      d[format.red_first ? 0 : 2] = s[2];
      // The fourth byte varies with x + y, wrapping at 256, so a mask that simply echoed the
      // input's fourth byte would not match the library's mask.
      if (format.channels == 4) d[3] = static_cast<std::uint8_t>(x + y);
    }
  }
  gst_buffer_unmap(buffer, &map);
  gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
  // Only plane 0 is used; the video meta carries the real stride, so an element that assumed the
  // default stride would read rows at the wrong offsets.
  gint strides[GST_VIDEO_MAX_PLANES] = {stride};
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info), p.width,
                                 p.height, 1, offsets, strides);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
  return buffer;
}

std::string caps_for(const Format& format, int width, int height) {
  // The frame rate of 30/1 matches the buffers' timestamps and durations of GST_SECOND / 30.
  return std::string("video/x-raw,format=") + format.name + ",width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",framerate=30/1";
}

// The rows of plane 0 of an output buffer without padding.
std::vector<std::uint8_t> rows_of(GstBuffer* buffer, GstCaps* caps) {
  GstVideoInfo info;
  EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
  GstVideoFrame frame;
  std::vector<std::uint8_t> out;
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    ADD_FAILURE() << "output buffer cannot be mapped";
    return out;
  }
  // Bytes of pixel data per row (width times pixel stride); copying only these drops the padding,
  // so buffers of different strides compare equal.
  const int row = GST_VIDEO_FRAME_WIDTH(&frame) * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0);
  for (int y = 0; y < GST_VIDEO_FRAME_HEIGHT(&frame); ++y) {
    const auto* s = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                    static_cast<std::size_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    out.insert(out.end(), s, s + row);
  }
  gst_video_frame_unmap(&frame);
  return out;
}

bool fresh_of(GstBuffer* buffer) {
  GstCustomMeta* meta = gst_buffer_get_custom_meta(buffer, ZOL_GST_MASK_META_NAME);
  EXPECT_NE(meta, nullptr) << "no " ZOL_GST_MASK_META_NAME;
  gboolean fresh = FALSE;
  // A missing meta, or a meta without the "fresh" field, counts as not fresh, and a missing meta
  // also records a failure.
  if (meta != nullptr) gst_structure_get_boolean(gst_custom_meta_get_structure(meta), "fresh", &fresh);
  return fresh != FALSE;
}

// One input: a picture, its format and stride.
struct Input {
  Picture picture;
  Format format;
  int stride;  // 0: GStreamer's default
};

struct Output {
  std::vector<std::uint8_t> bytes;  // rows without padding
  // Whether the element ran the network for this frame, as its mask meta reports.
  bool fresh = false;
  int width = 0;
  int height = 0;
  GstClockTime pts = GST_CLOCK_TIME_NONE;
};

// Pushes every input through one element (caps set again when the size or
// format changes) and pulls one output per input.
std::vector<Output> run_element(const std::string& description, const std::vector<Input>& inputs,
                                GstHarness** keep = nullptr) {
  GstHarness* h = gst_harness_new_parse(description.c_str());
  std::vector<Output> outputs;
  std::string caps;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Input& in = inputs[i];
    const std::string want = caps_for(in.format, in.picture.width, in.picture.height);
    // Caps are sent again only when the size or format changes, so a run of same-sized frames
    // renegotiates once.
    if (want != caps) {
      gst_harness_set_src_caps_str(h, want.c_str());
      caps = want;
    }
    // Frame i is stamped at i / 30 s, which the mask test checks reappears unchanged on the
    // output.
    const GstClockTime pts = i * (GST_SECOND / 30);
    EXPECT_EQ(gst_harness_push(h, make_buffer(in.picture, in.format, in.stride, pts)), GST_FLOW_OK);
    // Each push is expected to produce exactly one output; a missing output stops the run, so
    // fewer outputs than inputs can come back.
    GstBuffer* out = gst_harness_pull(h);
    if (out == nullptr) {
      ADD_FAILURE() << "no output for frame " << i;
      break;
    }
    // Output caps are read per frame because rotation and mid-stream size changes alter the output
    // size.
    GstCaps* out_caps = gst_pad_get_current_caps(h->sinkpad);
    GstVideoInfo info;
    gst_video_info_from_caps(&info, out_caps);
    Output o;
    o.bytes = rows_of(out, out_caps);
    o.fresh = fresh_of(out);
    o.width = GST_VIDEO_INFO_WIDTH(&info);
    o.height = GST_VIDEO_INFO_HEIGHT(&info);
    o.pts = GST_BUFFER_PTS(out);
    outputs.push_back(std::move(o));
    gst_caps_unref(out_caps);
    gst_buffer_unref(out);
  }
  // When keep is given, the harness stays alive and the caller must tear it down; otherwise it is
  // torn down here.
  if (keep != nullptr) {
    *keep = h;
  } else {
    gst_harness_teardown(h);
  }
  return outputs;
}

// What the library gives for the same pictures, fed as B, G, R.
struct Direct {
  std::vector<std::vector<std::uint8_t>> masks;
  std::vector<bool> fresh;
};

Direct run_library(const std::vector<Input>& inputs, int model, int rotation, int layout = 0) {
  Direct d;
  // model is passed through as given: 0 for the default network, 1 for the one the tests select
  // with model=small.
  void* context = zol_create_context(model);
  EXPECT_NE(context, nullptr) << zol_last_error();
  if (context == nullptr) return d;
  EXPECT_EQ(zol_set_input_layout(context, layout), 0) << zol_last_error();
  for (const Input& in : inputs) {
    // A copy of the picture, so the call gets a mutable buffer without touching the picture shared
    // with the element run.
    std::vector<std::uint8_t> frame = in.picture.bgr;
    // One mask byte per pixel: width * height, the BGR frame size divided by 3, which a 90 or 270
    // turn does not change.
    std::vector<std::uint8_t> mask(frame.size() / 3);
    EXPECT_EQ(zol_feed_frame(context, frame.data(), in.picture.width, in.picture.height, rotation, mask.data()), 0);
    zol_frame_info info{};
    zol_get_frame_info(context, &info);
    d.masks.push_back(std::move(mask));
    d.fresh.push_back(info.ran_network != 0);
  }
  zol_destroy_context(context);
  return d;
}

// The scheduler also re-runs the network when too much wall time has passed
// since its last run, so two contexts fed the same frames at slightly
// different moments can, rarely, choose differently. Such a run is repeated
// (a few times at most); masks that differ while the choices agree fail.
template <class Check>
void with_same_choices(const std::vector<Input>& inputs, const std::string& element, int model, int rotation,
                       Check check, int layout = 0) {
  // At most four attempts: attempts 1 to 3 retry when the per-frame freshness differs, and on
  // attempt 4 a difference fails the test.
  for (int attempt = 1;; ++attempt) {
    const std::vector<Output> outputs = run_element(element, inputs);
    const Direct direct = run_library(inputs, model, rotation, layout);
    // These ASSERTs return from this function only, so a short run skips the check callback.
    ASSERT_EQ(outputs.size(), inputs.size());
    ASSERT_EQ(direct.masks.size(), inputs.size());
    bool same_choices = true;
    for (std::size_t i = 0; i < inputs.size(); ++i) same_choices = same_choices && outputs[i].fresh == direct.fresh[i];
    if (!same_choices && attempt < 4) continue;
    ASSERT_TRUE(same_choices) << "the element and the library chose differently in " << attempt << " runs";
    // Masks are compared only once every frame's network choice agrees, since a frame whose
    // network was not run gets a different mask.
    check(outputs, direct);
    return;
  }
}

std::vector<Input> inputs_of(const std::vector<Picture>& pictures, const Format& format, int stride = 0) {
  std::vector<Input> inputs;
  // Every input shares one format and stride; only the picture changes.
  for (const Picture& p : pictures) inputs.push_back({p, format, stride});
  return inputs;
}

TEST(ZolMask, EveryLayoutGivesTheLibrarysMasks) {
  // Six 160 x 120 frames panned 3 pixels each.
  const std::vector<Picture> pictures = pan_frames(160, 120, 6, 3);
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    with_same_choices(inputs_of(pictures, format), "zolmask", 0, 0,
                      [&](const std::vector<Output>& out, const Direct& direct) {
                        for (std::size_t i = 0; i < out.size(); ++i) {
                          EXPECT_EQ(out[i].bytes, direct.masks[i]) << "frame " << i;
                          EXPECT_EQ(out[i].pts, i * (GST_SECOND / 30));
                        }
                        // The first frame of a stream always runs the network.
                        EXPECT_TRUE(out[0].fresh);
                      });
  }
}

TEST(ZolMask, PaddedStridesOddSizesAndTheSmallModel) {
  struct Case {
    int width, height;
    Format format;
    int stride;
  };
  const Case cases[] = {
      {101, 77, kFormats[0], 0},            // BGR: GStreamer pads rows to 4 bytes
      {101, 77, kFormats[3], 101 * 4 + 36},  // RGBx with a wide stride
      {33, 201, kFormats[1], 33 * 3 + 5},   // RGB, odd padding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::vector<Input> inputs = inputs_of(pan_frames(c.width, c.height, 5, 5), c.format, c.stride);
    with_same_choices(inputs, "zolmask model=small", 1, 0, [&](const std::vector<Output>& out, const Direct& d) {
      for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].bytes, d.masks[i]) << "frame " << i;
    });
  }
}

TEST(ZolMask, SizeChangesMidStream) {
  std::vector<Input> inputs;
  // Three blocks of four frames, 160 x 120, then 121 x 91, then back, each size change
  // renegotiating caps.
  for (const auto& sizes : {std::make_pair(160, 120), std::make_pair(121, 91), std::make_pair(160, 120)}) {
    for (const Picture& p : pan_frames(sizes.first, sizes.second, 4, 4)) inputs.push_back({p, kFormats[2], 0});
  }
  with_same_choices(inputs, "zolmask", 0, 0, [&](const std::vector<Output>& out, const Direct& d) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The output width follows the input width at each size change.
      EXPECT_EQ(out[i].width, inputs[i].picture.width);
      EXPECT_EQ(out[i].bytes, d.masks[i]) << "frame " << i;
    }
  });
}

TEST(ZolMask, RotationTurnsTheOutput) {
  const std::vector<Input> inputs = inputs_of(pan_frames(96, 64, 4, 4), kFormats[2]);
  for (int rotation : {90, 180, 270}) {
    SCOPED_TRACE(rotation);
    with_same_choices(inputs, "zolmask rotation=" + std::to_string(rotation), 0, rotation,
                      [&](const std::vector<Output>& out, const Direct& d) {
                        // A quarter turn (90 or 270) swaps width and height: 96 x 64 in gives 64 x
                        // 96 out.
                        const bool quarter = rotation != 180;
                        for (std::size_t i = 0; i < out.size(); ++i) {
                          EXPECT_EQ(out[i].width, quarter ? 64 : 96);
                          EXPECT_EQ(out[i].height, quarter ? 96 : 64);
                          EXPECT_EQ(out[i].bytes, d.masks[i]) << "frame " << i;
                        }
                      });
  }
}

// Masks do not depend on the network's threads.
TEST(ZolMask, OneThreadGivesTheSameMasks) {
  const std::vector<Input> inputs = inputs_of(pan_frames(128, 96, 4, 4), kFormats[0]);
  with_same_choices(inputs, "zolmask threads=1", 0, 0, [&](const std::vector<Output>& out, const Direct& d) {
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].bytes, d.masks[i]) << "frame " << i;
  });
}

TEST(ZolMask, OrientedLayoutMatchesTheLibrary) {
  // The element's layout=oriented is checked against the library with input layout 1, the last
  // argument below.
  const std::vector<Input> inputs = inputs_of(pan_frames(160, 90, 4, 4), kFormats[2]);
  with_same_choices(
      inputs, "zolmask layout=oriented", 0, 0,
      [&](const std::vector<Output>& out, const Direct& d) {
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].bytes, d.masks[i]) << "frame " << i;
      },
      1);
}

// output=alpha: the colour of the (turned) frame in the same order, the mask
// as the fourth byte.
TEST(ZolMask, AlphaOutputCarriesTheFrameAndTheMask) {
  struct Case {
    Format format;
    int rotation;
    // Whether red comes first in the output; each case expects the input's own channel order to
    // carry through.
    bool red_out;
  };
  const Case cases[] = {{kFormats[0], 0, false}, {kFormats[3], 0, true}, {kFormats[4], 90, false},
                        {kFormats[1], 270, true}};
  const std::vector<Picture> pictures = pan_frames(64, 48, 3, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format.name) + " " + std::to_string(c.rotation));
    const std::vector<Input> inputs = inputs_of(pictures, c.format, 0);
    with_same_choices(
        inputs, "zolmask output=alpha rotation=" + std::to_string(c.rotation), 0, c.rotation,
        [&](const std::vector<Output>& out, const Direct& d) {
          for (std::size_t i = 0; i < out.size(); ++i) {
            // The turned colour picture, B, G, R.
            std::vector<std::uint8_t> turned(pictures[i].bgr.size());
            int w = 0, h = 0;
            // The expected colour is the library's own turn of the B, G, R picture; w and h
            // receive the turned size.
            zol::zol_rotate_rgbrgb<unsigned char>(const_cast<std::uint8_t*>(pictures[i].bgr.data()), 64, 48, 3,
                                                  c.rotation, turned.data(), w, h);
            ASSERT_EQ(out[i].bytes.size(), static_cast<std::size_t>(w) * h * 4);
            bool same = true;
            // Stops at the first mismatching pixel; each output pixel is four bytes, colour in the
            // input's order then the mask byte.
            for (int p = 0; p < w * h && same; ++p) {
              const std::uint8_t* o = &out[i].bytes[p * 4];
              const std::uint8_t* t = &turned[p * 3];
              same = o[c.red_out ? 2 : 0] == t[0] && o[1] == t[1] && o[c.red_out ? 0 : 2] == t[2] &&
                     o[3] == d.masks[i][p];
            }
            EXPECT_TRUE(same) << "frame " << i;
          }
        });
  }
}

TEST(ZolBokeh, OutputIsTheCompositorsBlurOfTheLibrarysMask) {
  const std::vector<Picture> pictures = pan_frames(160, 120, 5, 4);
  struct Case {
    Format format;
    double strength;
    int stride;
  };
  const Case cases[] = {{kFormats[2], 0.5, 0}, {kFormats[1], 1.0, 160 * 3 + 12}, {kFormats[5], 0.25, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.name);
    const std::vector<Input> inputs = inputs_of(pictures, c.format, c.stride);
    // 0.5 is left as the element's default; other strengths are set through the property.
    const std::string element = c.strength == 0.5 ? "zolbokeh" : "zolbokeh strength=" + std::to_string(c.strength);
    with_same_choices(inputs, element, 0, 0, [&](const std::vector<Output>& out, const Direct& d) {
      void* compositor = zol_compositor_create();
      for (std::size_t i = 0; i < out.size(); ++i) {
        // The frame as the element saw it, rows without padding.
        GstBuffer* in = make_buffer(pictures[i], c.format, c.format.channels * 160, 0);
        GstMapInfo map;
        gst_buffer_map(in, &map, GST_MAP_READ);
        std::vector<std::uint8_t> expected(map.size);
        // The expected output is the compositor's blur of this frame under the library's mask for
        // the same frame, at the same strength.
        ASSERT_EQ(zol_compose_blur(compositor, map.data, 160, 120, c.format.channels, 160 * c.format.channels,
                                   d.masks[i].data(), 160, static_cast<float>(c.strength), expected.data(),
                                   160 * c.format.channels),
                  ZOL_COMPOSE_OK);
        gst_buffer_unmap(in, &map);
        gst_buffer_unref(in);
        EXPECT_EQ(out[i].bytes, expected) << "frame " << i;
      }
      zol_compositor_destroy(compositor);
    });
  }
}

TEST(ZolBokeh, TurnedFramesAndAReplacedBackground) {
  const std::vector<Picture> pictures = pan_frames(96, 64, 3, 4);
  const std::vector<Input> inputs = inputs_of(pictures, kFormats[0]);
  const std::string background = kSamples + "/chelsea.png";
  const std::vector<Output> blurred = run_element("zolbokeh rotation=90", inputs);
  const std::vector<Output> replaced = run_element("zolbokeh rotation=90 background=" + background, inputs);
  // Three frames, three outputs each.
  ASSERT_EQ(blurred.size(), 3u);
  ASSERT_EQ(replaced.size(), 3u);
  // Rotation 90 turns 96 x 64 into 64 x 96.
  EXPECT_EQ(blurred[0].width, 64);
  EXPECT_EQ(blurred[0].height, 96);
  // A replaced background must change the first frame compared with plain blurring.
  EXPECT_NE(blurred[0].bytes, replaced[0].bytes);
  // Where the mask is 0 the replaced output is the background alone: the
  // cat photo is not the astronaut photo's background.
  const Direct d = run_library(inputs, 0, 90);
  zol_gst::Background fitted;
  std::string error;
  ASSERT_TRUE(fitted.load(background, &error)) << error;
  // The background scaled to fit the turned 64 x 96 frame, in the layout the replaced output uses
  // for this B, G, R input.
  const std::uint8_t* bg = fitted.fit(64, 96, {3, false});
  int checked = 0;
  for (int p = 0; p < 64 * 96; ++p) {
    if (d.masks[0][p] != 0) continue;
    ++checked;
    // Each output pixel is three bytes, so pixel p starts at byte p * 3 in both buffers.
    ASSERT_EQ(std::memcmp(&replaced[0].bytes[p * 3], bg + p * 3, 3), 0) << "pixel " << p;
  }
  // At least one pixel had mask 0, so the comparison above was not empty.
  EXPECT_GT(checked, 0);
}

TEST(ZolElements, CountersAndFreshnessAgree) {
  GstHarness* h = nullptr;
  const std::vector<Input> inputs = inputs_of(pan_frames(128, 96, 12, 2), kFormats[2]);
  // The harness is kept so the element's counters can still be read after the run.
  const std::vector<Output> out = run_element("zolbokeh", inputs, &h);
  guint64 frames = 0;
  guint64 runs = 0;
  GstElement* bokeh = gst_harness_find_element(h, "zolbokeh");
  ASSERT_NE(bokeh, nullptr);
  g_object_get(bokeh, "frames", &frames, "network-runs", &runs, nullptr);
  gst_object_unref(bokeh);
  gst_harness_teardown(h);
  guint64 fresh = 0;
  for (const Output& o : out) fresh += o.fresh ? 1 : 0;
  // frames counts every pushed frame, and network-runs must equal the number of outputs flagged
  // fresh.
  EXPECT_EQ(frames, inputs.size());
  EXPECT_EQ(runs, fresh);
  EXPECT_GE(runs, 1u);
}

// A buffer smaller than its caps say is a stream error, not a crash.
TEST(ZolElements, AnUnmappableBufferIsAnError) {
  GstHarness* h = gst_harness_new_parse("zolmask");
  gst_harness_set_src_caps_str(h, caps_for(kFormats[2], 64, 48).c_str());
  // Caps say 64 x 48 BGRx, 12288 bytes, but the buffer holds 100, so mapping the frame fails and
  // the push must return an error.
  EXPECT_EQ(gst_harness_push(h, gst_buffer_new_allocate(nullptr, 100, nullptr)), GST_FLOW_ERROR);
  gst_harness_teardown(h);
}

// The library's message reaches the application as the element's error.
TEST(ZolElements, MissingOrBrokenNetworkIsAnElementError) {
  char empty_template[] = "/tmp/zol_gst_models_XXXXXX";
  // The first directory stays empty, so no network can be found in it.
  const std::string empty = mkdtemp(empty_template);
  char broken_template[] = "/tmp/zol_gst_models_XXXXXX";
  const std::string broken = mkdtemp(broken_template);
  ::mkdir((broken + "/bokeh.mlmodelc").c_str(), 0700);
  FILE* f = std::fopen((broken + "/bokeh.mlmodelc/model.tflite").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a network", f);
  std::fclose(f);

  // ZOL_MODEL_DIR is changed for each case and set back after the loop.
  const char* saved = std::getenv("ZOL_MODEL_DIR");
  const std::string saved_dir = saved != nullptr ? saved : "";
  struct Case {
    const std::string* dir;
    const char* element;
    const char* expected;
  };
  const Case cases[] = {{&empty, "zolmask", "Could not load bokeh.mlmodelc"},
                        {&empty, "zolbokeh", "Could not load bokeh.mlmodelc"},
                        {&broken, "zolbokeh", "model.tflite"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " " + *c.dir);
    ::setenv("ZOL_MODEL_DIR", c.dir->c_str(), 1);
    GError* parse_error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        (std::string("videotestsrc num-buffers=5 ! video/x-raw,format=BGRx ! ") + c.element + " ! fakesink").c_str(),
        &parse_error);
    ASSERT_NE(pipeline, nullptr) << (parse_error ? parse_error->message : "");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // The error must arrive before EOS within 10 seconds.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_ERROR);
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    EXPECT_NE(std::string(error->message).find(c.expected), std::string::npos) << error->message;
    // The error must come from the element itself; parse-launched elements are named after their
    // factory, such as zolmask0.
    EXPECT_NE(std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))).find(c.element), std::string::npos);
    g_error_free(error);
    gst_message_unref(message);
    gst_object_unref(bus);
    // After an error the pipeline must still shut down cleanly.
    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    gst_object_unref(pipeline);
  }
  ::setenv("ZOL_MODEL_DIR", saved_dir.c_str(), 1);
}

TEST(ZolElements, ManyStateCycles) {
  // Both elements in one pipeline: the mask element's alpha output feeds the bokeh element.
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc num-buffers=3 ! video/x-raw,format=RGB,width=80,height=60 ! zolmask output=alpha ! zolbokeh ! fakesink", nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstBus* bus = gst_element_get_bus(pipeline);
  for (int i = 0; i < 8; ++i) {
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << i;
    // Every other cycle runs to the end of the stream, the others stop early.
    if (i % 2 == 0) {
      GstMessage* m = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS) << i;
      gst_message_unref(m);
    }
    // Each cycle must end in NULL successfully whether it ran to EOS or stopped at once.
    ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS) << i;
  }
  gst_object_unref(bus);
  gst_object_unref(pipeline);
}

// Live pipelines add the element's processing time to the latency.
TEST(ZolElements, LatencyIncludesProcessing) {
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc is-live=true ! video/x-raw,format=BGRx,width=64,height=48,framerate=30/1 ! "
      "identity name=before ! zolmask name=z ! fakesink",
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  GstElement* z = gst_bin_get_by_name(GST_BIN(pipeline), "z");
  GstElement* before = gst_bin_get_by_name(GST_BIN(pipeline), "before");
  // Wait for a few frames so that a processing time was measured.
  for (int i = 0; i < 200; ++i) {
    guint64 frames = 0;
    g_object_get(z, "frames", &frames, nullptr);
    if (frames >= 3) break;
    g_usleep(20000);
  }
  auto latency_at = [](GstElement* e) {
    GstPad* pad = gst_element_get_static_pad(e, "src");
    GstQuery* q = gst_query_new_latency();
    EXPECT_TRUE(gst_pad_query(pad, q));
    gboolean live = FALSE;
    GstClockTime min = 0, max = 0;
    gst_query_parse_latency(q, &live, &min, &max);
    EXPECT_TRUE(live);
    gst_query_unref(q);
    gst_object_unref(pad);
    return min;
  };
  // The minimum latency at the mask element's src pad must exceed that at the identity just before
  // it.
  EXPECT_GT(latency_at(z), latency_at(before));
  gst_object_unref(z);
  gst_object_unref(before);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  // Registering the elements from the static library means no plugin path is searched; without
  // them every test would fail to build pipelines.
  if (!gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "zol", "zol elements",
                                  zol_gst_register_elements, "1.0", "unknown", "zol", "zol", "zol")) {
    std::fprintf(stderr, "could not register the zol elements\n");
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  // Runs after the tests so GStreamer's resources are released before exit.
  gst_deinit();
  return status;
}
