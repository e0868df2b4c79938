/*
 * End-to-end tests of the command-line tool. Each test runs the built binary through the shell, or
 * through fork and exec when it must signal it, with stdout and stderr captured in files under the
 * tool output folder. The tests then check the exit status, the messages, and which files exist
 * afterwards. Inputs are sample files or clips and images made on the spot with the tool's own
 * VideoWriter and write_png. Results are read back with zol::Image or VideoReader and judged by
 * statistics over fixed regions rather than exact pixels. The suite set-up creates the output
 * folder once, and every run and output file lives under it.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/image_writer.h"
#include "tools/video_io.h"
#include "zol/image.h"

namespace {

const std::string kSamples = ZOL_TEST_SAMPLE_DIR;
const std::string kOutput = std::string(ZOL_TEST_OUTPUT_DIR) + "/tool";

// status stays -1 when the tool did not exit normally, for example when a signal killed it.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Opens the file as text; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Wraps an argument in single quotes for the shell. Each quote inside becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the tool with the arguments; standard output and error are kept.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& name) {
  // The capture files are named after name, so a later run with the same name overwrites them.
  // Each run's captures are read back straight away below.
  std::string command = quoted(ZOL_TOOL_PATH);
  for (const std::string& arg : args) command += " " + quoted(arg);
  const std::string out = kOutput + "/" + name + ".stdout";
  const std::string err = kOutput + "/" + name + ".stderr";
  command += " >" + quoted(out) + " 2>" + quoted(err);
  ToolRun run;
  const int raw = std::system(command.c_str());
  // A shell killed by a signal, or a tool killed by one, gives -1 instead of an exit code.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// True for any kind of entry, file or folder.
bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The names in a folder, "." and ".." left out; empty for no folder.
std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  // A missing or unreadable folder gives an empty list rather than an error.
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// A fresh, empty folder under the test output.
std::string empty_folder(const std::string& name) {
  const std::string path = kOutput + "/" + name;
  // std::remove deletes files and empty subfolders only; the mkdir result is ignored because the
  // folder may already exist.
  for (const std::string& entry : folder_entries(path)) std::remove((path + "/" + entry).c_str());
  ::mkdir(path.c_str(), 0777);
  return path;
}

// No error check: a failed write leaves a missing or short file that the test then sees.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Averages only the first (red) byte of each RGBA pixel over the half-open region [x0, x1) x [y0,
// y1).
double mean_in(const zol::Image& image, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += image.rgba()[(static_cast<std::size_t>(y) * image.pixel_width() + x) * 4];
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

class Tool : public ::testing::Test {
 protected:
  // Runs once before the suite, and the folder may already exist.
  static void SetUpTestSuite() { ::mkdir(kOutput.c_str(), 0777); }
};

TEST_F(Tool, PhotoMaskMarksThePerson) {
  const std::string out = kOutput + "/astronaut_mask.png";
  std::remove(out.c_str());
  const ToolRun run = run_tool({"mask", kSamples + "/astronaut.png", "-o", out}, "photo_mask");
  ASSERT_EQ(run.status, 0) << run.err;
  // The tool's summary on stdout reports the frame count and size and how many network runs and
  // reused masks there were.
  EXPECT_NE(run.out.find("1 frame of 512x512"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 network run, 0 reused masks"), std::string::npos) << run.out;

  std::string error;
  auto mask = zol::Image::imageWithContentsOfFile(out, &error);
  ASSERT_NE(mask, nullptr) << error;
  ASSERT_EQ(mask->pixel_width(), 512);
  ASSERT_EQ(mask->pixel_height(), 512);
  // The thresholds are on the 0..255 scale: above 200 inside the person and below 30 in the
  // background.
  EXPECT_GT(mean_in(*mask, 190, 80, 260, 170), 200.0) << "face";
  EXPECT_GT(mean_in(*mask, 110, 220, 320, 300), 200.0) << "shoulders";
  EXPECT_LT(mean_in(*mask, 300, 10, 350, 60), 30.0) << "wall behind";
  EXPECT_LT(mean_in(*mask, 380, 60, 470, 250), 30.0) << "shuttle model";
}

TEST_F(Tool, ThreadCountLeavesTheMaskAsItIs) {
  std::string first;
  // Each thread count's output file is compared byte for byte with the first one, from "1".
  for (const char* threads : {"1", "2", "0"}) {
    const std::string out = kOutput + "/astronaut_mask_threads_" + threads + ".png";
    std::remove(out.c_str());
    const ToolRun run = run_tool({"mask", kSamples + "/astronaut.png", "-o", out, "--threads", threads},
                                 std::string("photo_mask_threads_") + threads);
    ASSERT_EQ(run.status, 0) << threads << ": " << run.err;
    const std::string bytes = read_file(out);
    ASSERT_FALSE(bytes.empty()) << threads;
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "--threads " << threads;
  }
}

TEST_F(Tool, TurnedPreviewHasTheTurnedSize) {
  const std::string out = kOutput + "/astronaut_bokeh_90.jpg";
  std::remove(out.c_str());
  // A landscape photo makes a wrong turn visible in the size.
  const ToolRun run = run_tool({"bokeh", kSamples + "/coffee.png", "--rotation", "90", "--model=bokeh_small", "-o", out},
                           "photo_bokeh");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string error;
  auto preview = zol::Image::imageWithContentsOfFile(out, &error);
  ASSERT_NE(preview, nullptr) << error;
  EXPECT_EQ(preview->pixel_width(), 400);
  EXPECT_EQ(preview->pixel_height(), 600);
}

// --layout oriented runs a landscape photo on the landscape input: a mask
// of the photo's size that differs from the portrait layout's.
TEST_F(Tool, OrientedLayoutChangesTheLandscapeMask) {
  std::shared_ptr<zol::Image> masks[2];
  const char* layouts[2] = {"portrait", "oriented"};
  for (int i = 0; i < 2; ++i) {
    const std::string out = kOutput + "/coffee_mask_" + layouts[i] + ".png";
    std::remove(out.c_str());
    const ToolRun run = run_tool({"mask", kSamples + "/coffee.png", "--layout", layouts[i], "-o", out},
                                 std::string("layout_") + layouts[i]);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string error;
    masks[i] = zol::Image::imageWithContentsOfFile(out, &error);
    ASSERT_NE(masks[i], nullptr) << error;
    ASSERT_EQ(masks[i]->pixel_width(), 600);
    ASSERT_EQ(masks[i]->pixel_height(), 400);
  }
  // The two masks have the same size, so comparing their whole RGBA buffers, 600 * 400 * 4 bytes,
  // shows whether they differ anywhere.
  EXPECT_NE(std::memcmp(masks[0]->rgba(), masks[1]->rgba(), 600 * 400 * 4), 0);
}

// Mean absolute difference of neighbouring red bytes in a region: the
// detail a blur takes away.
double detail_in(const zol::Image& image, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const unsigned char* p = image.rgba() + (static_cast<std::size_t>(y) * image.pixel_width() + x) * 4;
      // Compares each pixel with its right neighbour (p[4]) and the pixel below it (4 * width
      // bytes on). The region must therefore end at least one pixel before the right and bottom
      // edges.
      sum += std::abs(int(p[4]) - int(p[0])) + std::abs(int(p[4 * image.pixel_width()]) - int(p[0]));
    }
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

// Largest and mean difference of the colour bytes of two images of one
// size in a region.
struct Difference {
  int largest = 0;
  double mean = 0;
};
// Both images are indexed with a's width, so b must have the same size. Only the three colour
// bytes are compared, alpha is skipped, and the mean is taken over three values a pixel.
Difference difference(const zol::Image& a, const zol::Image& b, int x0, int y0, int x1, int y1) {
  Difference d;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * a.pixel_width() + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const int v = std::abs(int(a.rgba()[i + c]) - int(b.rgba()[i + c]));
        d.largest = std::max(d.largest, v);
        d.mean += v;
      }
    }
  }
  d.mean /= 3.0 * (x1 - x0) * (y1 - y0);
  return d;
}

std::shared_ptr<zol::Image> read_png(const std::string& path) {
  std::string error;
  auto image = zol::Image::imageWithContentsOfFile(path, &error);
  // EXPECT rather than ASSERT, so a failure returns null and the caller's ASSERT_NE stops the
  // test.
  EXPECT_NE(image, nullptr) << path << ": " << error;
  return image;
}

// Regions of the astronaut photo (512 x 512): the mask's person and background.
struct Region {
  int x0, y0, x1, y1;
};
// Half-open pixel rectangles in the 512 x 512 photo.
const Region kFace{190, 80, 260, 170};
const Region kWall{300, 10, 350, 60};
const Region kShuttle{380, 60, 470, 250};

TEST_F(Tool, BokehBlursTheBackgroundByStrength) {
  const std::string photo = kSamples + "/astronaut.png";
  auto original = read_png(photo);
  ASSERT_NE(original, nullptr);
  std::vector<std::shared_ptr<zol::Image>> results;
  // "" is the default strength, 0.5.
  const std::vector<std::string> strengths = {"0", "0.2", "", "1"};
  for (const std::string& strength : strengths) {
    const std::string out = kOutput + "/astronaut_strength_" + (strength.empty() ? "default" : strength) + ".png";
    std::remove(out.c_str());
    std::vector<std::string> args = {"bokeh", photo, "-o", out};
    if (!strength.empty()) args.insert(args.end(), {"--strength", strength});
    // Every strength uses the same capture name, but each capture is read before the next run
    // overwrites it.
    const ToolRun run = run_tool(args, "bokeh_strength");
    ASSERT_EQ(run.status, 0) << strength << ": " << run.err;
    results.push_back(read_png(out));
    ASSERT_NE(results.back(), nullptr);
  }
  // Strength 0 gives the photo back, byte for byte.
  EXPECT_EQ(difference(*results[0], *original, 0, 0, 512, 512).largest, 0);
  // The background loses detail as the strength grows; the face stays.
  double previous = detail_in(*original, kShuttle.x0, kShuttle.y0, kShuttle.x1, kShuttle.y1);
  // Starting at index 1 skips strength 0 in the chain. Strength 0.2 is compared with the original,
  // then the default with 0.2, then 1 with the default, and each must lose at least a fifth of the
  // previous detail.
  for (std::size_t i = 1; i < results.size(); ++i) {
    const double detail = detail_in(*results[i], kShuttle.x0, kShuttle.y0, kShuttle.x1, kShuttle.y1);
    EXPECT_LT(detail, previous * 0.8) << "strength '" << strengths[i] << "'";
    previous = detail;
    EXPECT_LT(difference(*results[i], *original, kFace.x0, kFace.y0, kFace.x1, kFace.y1).mean, 1.0)
        << "strength '" << strengths[i] << "'";
  }
}

// A backdrop of another shape is scaled to cover the frame and cut around
// its centre: of three bands only the middle one shows behind the person.
TEST_F(Tool, BokehBackgroundCoversTheFrameAroundItsCentre) {
  const std::string photo = kSamples + "/astronaut.png";
  auto original = read_png(photo);
  ASSERT_NE(original, nullptr);
  struct Case {
    const char* name;
    int width, height;
  };
  for (const Case& c : {Case{"wide_backdrop", 90, 30}, Case{"tall_backdrop", 30, 90}, Case{"small_square", 7, 7}}) {
    // Bands across the longer side: red, green, blue (B, G, R bytes); a
    // square is green throughout.
    std::vector<unsigned char> bands(static_cast<std::size_t>(c.width) * c.height * 3);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // The band index runs 0..2 along the longer side. For 90 x 30, x 0..29 is 0, 30..59 is 1
        // and 60..89 is 2. A square backdrop is band 1, green, throughout.
        const int along = c.width > c.height ? x * 3 / c.width : c.height > c.width ? y * 3 / c.height : 1;
        unsigned char* p = &bands[(static_cast<std::size_t>(y) * c.width + x) * 3];
        // The bytes are written in B, G, R order, so band 0 sets the third byte (red) and band 2
        // the first (blue), matching Layout::kBGR.
        p[0] = along == 2 ? 255 : 0;
        p[1] = along == 1 ? 255 : 0;
        p[2] = along == 0 ? 255 : 0;
      }
    }
    const std::string backdrop = kOutput + "/" + c.name + ".png";
    std::string error;
    ASSERT_TRUE(zol_tool::write_png(backdrop, bands.data(), c.width, c.height, zol_tool::Layout::kBGR, &error))
        << error;
    const std::string out = kOutput + "/astronaut_over_" + c.name + ".png";
    std::remove(out.c_str());
    const ToolRun run = run_tool({"bokeh", photo, "--background", backdrop, "-o", out}, c.name);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    auto result = read_png(out);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->pixel_width(), 512);
    ASSERT_EQ(result->pixel_height(), 512);
    // Behind the person, up to the frame's left and right edges: the middle band.
    for (const Region& r : {kWall, Region{0, 0, 12, 12}, Region{500, 0, 512, 12}}) {
      for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
          const unsigned char* p = result->rgba() + (static_cast<std::size_t>(y) * 512 + x) * 4;
          // The result reads back as RGBA, so red and blue must stay below 24 and green above 231.
          ASSERT_TRUE(p[0] < 24 && p[1] > 231 && p[2] < 24)
              << c.name << " at " << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
        }
      }
    }
    // The person is the photo's (the mask tops out at 254, so a saturated
    // backdrop shows through by a level or two).
    EXPECT_LT(difference(*result, *original, kFace.x0, kFace.y0, kFace.x1, kFace.y1).mean, 3.0) << c.name;
  }
}

// A small clip of a bright square moving over a gradient.
std::string make_clip(int frames, int width, int height, const std::string& name = "clip.mp4",
                      zol_tool::Rate rate = zol_tool::Rate{15, 1}) {
  // A 30 x 30 square moves 4 pixels right each frame, starting at x = 10. Around it is a gradient
  // whose bytes wrap through the unsigned char cast.
  const std::string path = kOutput + "/" + name;
  zol_tool::VideoWriter writer;
  std::string error;
  // EXPECT is used so that failures are recorded, but the path is still returned for the caller's
  // own checks.
  EXPECT_TRUE(writer.open(path, width, height, rate, &error)) << error;
  std::vector<unsigned char> frame(static_cast<std::size_t>(width) * height * 3);
  for (int n = 0; n < frames; ++n) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool square = x >= 10 + 4 * n && x < 40 + 4 * n && y >= 20 && y < 50;
        unsigned char* p = &frame[(static_cast<std::size_t>(y) * width + x) * 3];
        p[0] = square ? 240 : static_cast<unsigned char>(2 * x);
        p[1] = square ? 230 : static_cast<unsigned char>(3 * y);
        p[2] = square ? 250 : 60;
      }
    }
    EXPECT_TRUE(writer.write(frame.data(), &error)) << error;
  }
  EXPECT_TRUE(writer.finish(&error)) << error;
  return path;
}

// width and height are left at the size of the last frame read; -1 means the file could not be
// opened.
int count_frames(const std::string& path, int& width, int& height) {
  zol_tool::VideoReader reader;
  std::string error;
  if (!reader.open(path, &error)) {
    ADD_FAILURE() << path << ": " << error;
    return -1;
  }
  std::vector<unsigned char> frame;
  int count = 0;
  while (reader.read(frame, width, height)) ++count;
  return count;
}

TEST_F(Tool, VideoGivesOneMaskFramePerInputFrame) {
  const int frames = 11;
  const std::string clip = make_clip(frames, 96, 72);
  int width = 0;
  int height = 0;
  ASSERT_EQ(count_frames(clip, width, height), frames);

  // A folder of PNG frames.
  const std::string folder = kOutput + "/clip_masks/";
  const ToolRun to_folder = run_tool({"mask", clip, "-o", folder}, "video_folder");
  ASSERT_EQ(to_folder.status, 0) << to_folder.err;
  EXPECT_NE(to_folder.out.find(std::to_string(frames) + " frames of 96x72"), std::string::npos) << to_folder.out;
  // Frames are numbered from 1 with six digits. Checking one number past the end makes sure no
  // extra frame was written.
  for (int n = 1; n <= frames + 1; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", n);
    EXPECT_EQ(exists(folder + name), n <= frames) << name;
  }
  auto first = zol::Image::imageWithContentsOfFile(folder + "frame_000001.png");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pixel_width(), 96);
  EXPECT_EQ(first->pixel_height(), 72);

  // A video of masks (steadied for a webcam), and a turned preview video.
  const std::string masks = kOutput + "/clip_masks.mkv";
  const ToolRun to_video = run_tool({"mask", clip, "--smoothing", "steady", "-o", masks}, "video_masks");
  ASSERT_EQ(to_video.status, 0) << to_video.err;
  EXPECT_EQ(count_frames(masks, width, height), frames);
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 72);
  const std::string preview = kOutput + "/clip_bokeh.mp4";
  // A 270-degree turn swaps 96 x 72 into 72 x 96.
  const ToolRun turned = run_tool({"bokeh", clip, "--rotation", "270", "-o", preview}, "video_bokeh");
  ASSERT_EQ(turned.status, 0) << turned.err;
  EXPECT_EQ(count_frames(preview, width, height), frames);
  EXPECT_EQ(width, 72);
  EXPECT_EQ(height, 96);
}

TEST_F(Tool, FailuresGiveOneErrorLineAndAStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* mentions;
  };
  const std::string out = kOutput + "/never.png";
  // An empty file with a PNG name and a text file, both inputs that must be refused by their
  // contents.
  write_file(kOutput + "/empty.png", "");
  write_file(kOutput + "/notes.txt", "not a picture\n");
  // Status 1 marks inputs that fail to read or decode or are over the pixel limit; status 2 marks
  // bad usage. For example, 512 * 512 = 262144 is one over the png_over_budget limit.
  const std::vector<Case> cases = {
      {"missing_input", {"mask", kSamples + "/no_such_photo.png", "-o", out}, 1, "no_such_photo.png"},
      {"corrupt_jpeg", {"mask", kSamples + "/truncated.jpg", "-o", out}, 1, "truncated.jpg"},
      {"not_media", {"mask", std::string(ZOL_TOOL_PATH), "-o", kOutput + "/never/"}, 1, "not a PNG, JPEG or video"},
      // Neither an image nor a video, given with an image output: the input
      // is at fault, not the output's name.
      {"empty_input", {"mask", kOutput + "/empty.png", "-o", out}, 1, "not a PNG, JPEG or video file"},
      {"text_input", {"bokeh", kOutput + "/notes.txt", "-o", out}, 1, "not a PNG, JPEG or video file"},
      {"png_over_budget", {"mask", kSamples + "/astronaut.png", "-o", out, "--max-pixels", "262143"}, 1,
       "512x512 pixels, over the limit of 262143"},
      {"jpeg_over_budget", {"mask", kSamples + "/rocket.jpg", "-o", out, "--max-pixels=1000"}, 1, "--max-pixels"},
      {"video_over_budget", {"mask", kSamples + "/astronaut_pan.mp4", "-o", kOutput + "/never/", "--max-pixels",
       "1000"}, 1, "over the limit of 1000"},
      {"zero_budget", {"mask", kSamples + "/astronaut.png", "-o", out, "--max-pixels", "0"}, 2, "--max-pixels"},
      {"word_budget", {"mask", kSamples + "/astronaut.png", "-o", out, "--max-pixels", "8K"}, 2, "8K"},
      {"unknown_option", {"mask", kSamples + "/astronaut.png", "-o", out, "--blur"}, 2, "--blur"},
      {"unknown_command", {"blur", kSamples + "/astronaut.png", "-o", out}, 2, "blur"},
      {"bad_rotation", {"mask", kSamples + "/astronaut.png", "-o", out, "--rotation", "45"}, 2, "45"},
      {"negative_threads", {"mask", kSamples + "/astronaut.png", "-o", out, "--threads", "-1"}, 2, "--threads -1"},
      {"word_threads", {"mask", kSamples + "/astronaut.png", "-o", out, "--threads=two"}, 2, "--threads two"},
      {"too_many_threads", {"mask", kSamples + "/astronaut.png", "-o", out, "--threads", "65"}, 2, "up to 64"},
      {"bad_model", {"mask", kSamples + "/astronaut.png", "-o", out, "--model", "huge"}, 2, "huge"},
      {"bad_layout", {"mask", kSamples + "/astronaut.png", "-o", out, "--layout", "landscape"}, 2, "landscape"},
      {"bad_smoothing", {"mask", kSamples + "/astronaut.png", "-o", out, "--smoothing", "calm"}, 2, "calm"},
      {"no_smoothing", {"mask", kSamples + "/astronaut.png", "-o", out, "--smoothing"}, 2, "--smoothing"},
      {"no_output", {"mask", kSamples + "/astronaut.png"}, 2, "-o"},
      {"no_value", {"mask", kSamples + "/astronaut.png", "-o"}, 2, "-o"},
      {"video_name_for_photo", {"mask", kSamples + "/astronaut.png", "-o", kOutput + "/never.mp4"}, 2, ".png"},
      {"strength_above_1", {"bokeh", kSamples + "/astronaut.png", "-o", out, "--strength", "1.5"}, 2, "1.5"},
      {"strength_below_0", {"bokeh", kSamples + "/astronaut.png", "-o", out, "--strength=-0.1"}, 2, "-0.1"},
      {"strength_nan", {"bokeh", kSamples + "/astronaut.png", "-o", out, "--strength", "nan"}, 2, "nan"},
      {"strength_word", {"bokeh", kSamples + "/astronaut.png", "-o", out, "--strength", "half"}, 2, "half"},
      {"strength_trailing", {"bokeh", kSamples + "/astronaut.png", "-o", out, "--strength", "0.5x"}, 2, "0.5x"},
      {"strength_no_value", {"bokeh", kSamples + "/astronaut.png", "-o", out, "--strength"}, 2, "--strength"},
      {"strength_for_mask", {"mask", kSamples + "/astronaut.png", "-o", out, "--strength", "0.3"}, 2, "bokeh"},
      {"background_for_mask", {"mask", kSamples + "/astronaut.png", "-o", out, "--background",
       kSamples + "/coffee.png"}, 2, "bokeh"},
      {"strength_and_background", {"bokeh", kSamples + "/astronaut.png", "-o", out, "--strength", "0.3",
       "--background", kSamples + "/coffee.png"}, 2, "--background"},
      {"missing_background", {"bokeh", kSamples + "/astronaut.png", "-o", out, "--background",
       kSamples + "/no_such_backdrop.png"}, 1, "no_such_backdrop.png"},
      {"background_not_image", {"bokeh", kSamples + "/astronaut.png", "-o", out, "--background",
       kOutput + "/notes.txt"}, 1, "notes.txt"},
      {"background_over_budget", {"bokeh", kSamples + "/chelsea.png", "-o", out, "--max-pixels", "200000",
       "--background", kSamples + "/coffee.png"}, 1, "coffee.png' is 600x400 pixels, over the limit of 200000"},
      {"video_missing_background", {"bokeh", kSamples + "/astronaut_pan.mp4", "-o", kOutput + "/never/",
       "--background", kSamples + "/no_such_backdrop.png"}, 1, "no_such_backdrop.png"},
  };
  for (const Case& c : cases) {
    // The shared output is removed before each case, so the exists check below belongs to that
    // case.
    std::remove(out.c_str());
    const ToolRun run = run_tool(c.args, c.name);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    // rfind from position 0 checks that stderr starts with the prefix.
    EXPECT_EQ(run.err.rfind("zol: error: ", 0), 0u) << c.name << ": " << run.err;
    ASSERT_FALSE(run.err.empty()) << c.name;
    // The only newline must be the last character, so the error is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.name << ": one line, not\n" << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.name << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
    EXPECT_FALSE(exists(out)) << c.name;
  }
  // The folder and video outputs used by some cases must not have been created either.
  EXPECT_FALSE(exists(kOutput + "/never.mp4"));
  EXPECT_FALSE(exists(kOutput + "/never"));
}

// A PNG of 16384 x 16384 one-bit pixels: a few kilobytes that decode to a
// gigabyte of RGBA.
void write_huge_png(const std::string& path, int side) {
  // A 1-bit grey row holds 8 pixels a byte, so side must be a multiple of 8. The all-zero rows
  // compress to almost nothing.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp to this point. FAIL returns from this void function after
  // cleaning up.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    FAIL() << "libpng failed on " << path;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(side) / 8, 0);
  for (int y = 0; y < side; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

TEST_F(Tool, HugeImageIsRefusedBeforeItsPixelsAreDecoded) {
  const std::string huge = kOutput + "/huge_16384.png";
  write_huge_png(huge, 16384);
  const std::string out = kOutput + "/huge_out.png";
  // Both commands must refuse the file with status 1 and name the default limit in the message.
  for (const char* command : {"mask", "bokeh"}) {
    std::remove(out.c_str());
    // Decoding it would take gigabytes and many seconds; the header alone
    // is enough to refuse it.
    const ToolRun run = run_tool({command, huge, "-o", out}, std::string("huge_") + command);
    EXPECT_EQ(run.status, 1) << command << ": " << run.err;
    EXPECT_NE(run.err.find("16384x16384 pixels, over the limit of 35389440 (raise it with --max-pixels)"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(exists(out));
  }
  // The budget is a limit, not a gap: an image of exactly that many pixels runs.
  const ToolRun at_limit =
      run_tool({"mask", kSamples + "/astronaut.png", "-o", out, "--max-pixels", "262144"}, "at_limit");
  EXPECT_EQ(at_limit.status, 0) << at_limit.err;
  EXPECT_TRUE(exists(out));
}

// A clip whose frame size changes part-way: two MPEG transport streams of
// different sizes, one after the other in one file.
std::string make_resized_clip(int first_frames, int width, int height, int second_width, int second_height) {
  const std::string first = make_clip(first_frames, width, height, "part1.ts", zol_tool::Rate{25, 1});
  const std::string second = make_clip(4, second_width, second_height, "part2.ts", zol_tool::Rate{25, 1});
  const std::string joined = kOutput + "/resized.ts";
  write_file(joined, read_file(first) + read_file(second));
  return joined;
}

TEST_F(Tool, VideoRunThatFailsPartWayLeavesNothing) {
  // A folder takes frames of any size; a video file does not.
  const std::string grows = make_resized_clip(12, 96, 72, 128, 96);
  struct Case {
    const char* name;
    const char* output;  // in a fresh folder
    std::vector<std::string> options;
    const char* mentions;
  };
  // 96 * 72 = 6912, so with that limit the first part fits exactly and the 128 x 96 frames (12288
  // pixels) fail part-way.
  const std::vector<Case> cases = {
      {"video_size_change", "masks.mp4", {}, "frame size changes"},
      {"video_over_budget", "masks.mkv", {"--max-pixels", "6912"}, "128x96 pixels a frame, over the limit of 6912"},
      {"folder_over_budget", "frames/", {"--max-pixels=6912"}, "over the limit"},
  };
  for (const Case& c : cases) {
    const std::string folder = empty_folder(c.name);
    std::vector<std::string> args = {"mask", grows, "-o", folder + "/" + c.output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = run_tool(args, c.name);
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.name << ": " << run.err;
    // Frames were written before the failure; none of them, no temporary
    // file and no folder made by the run remain.
    EXPECT_TRUE(folder_entries(folder).empty()) << c.name << ": " << folder_entries(folder).front();
  }
}

TEST_F(Tool, InterruptedVideoRunLeavesNothing) {
  // 900 frames, so the run is still going when the signal arrives.
  const std::string clip = make_clip(900, 64, 48, "long.mkv");
  struct Case {
    const char* name;
    const char* output;
    int signal;
  };
  for (const Case& c : {Case{"interrupt_video", "masks.mp4", SIGINT}, Case{"interrupt_folder", "frames", SIGTERM}}) {
    const std::string folder = empty_folder(c.name);
    const std::string output = folder + "/" + c.output;
    // fork and execl run the tool directly, without a shell, so pid is the tool's own process and
    // the signal reaches it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen((kOutput + "/" + c.name + ".stderr").c_str(), "w", stderr);
      ::execl(ZOL_TOOL_PATH, ZOL_TOOL_PATH, "mask", clip.c_str(), "--model", "bokeh_small", "-o", output.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the run has written something, then stop it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < give_up) {
      const std::vector<std::string> entries = folder_entries(folder);
      // For a video output, any entry, such as a temporary file, means writing has begun. For the
      // frames folder, the test waits for the third frame file.
      writing = !entries.empty() && (entries[0] != "frames" || exists(output + "/frame_000003.png"));
      // Polls every 2 ms and gives up after 60 seconds.
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(writing) << c.name;
    ::kill(pid, c.signal);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    // The tool must catch the signal and exit on its own with 128 plus the signal number, for
    // example 130 for SIGINT. Dying from the signal would fail this check.
    ASSERT_TRUE(WIFEXITED(raw)) << c.name;
    EXPECT_EQ(WEXITSTATUS(raw), 128 + c.signal) << c.name;
    EXPECT_NE(read_file(kOutput + "/" + c.name + ".stderr").find("interrupted"), std::string::npos) << c.name;
    EXPECT_TRUE(folder_entries(folder).empty()) << c.name << ": " << folder_entries(folder).front();
  }
}

TEST_F(Tool, OddSizedVideoKeepsItsSizeOrSaysSo) {
  // A size of 97 x 71, odd in both directions.
  const std::string clip = make_clip(5, 97, 71, "odd.mkv");
  struct Case {
    const char* output;
    int width, height;
    const char* warning;  // null: none
  };
  const std::vector<Case> cases = {
      // H.264 has a 4:4:4 format that keeps an odd size.
      {"odd_masks.mp4", 97, 71, nullptr},
      // MPEG-4 part 2 in AVI knows only 4:2:0: cropped, with a warning.
      {"odd_masks.avi", 96, 70, "the video is 96x70, the frames 97x71"},
  };
  for (const Case& c : cases) {
    const std::string out = kOutput + "/" + c.output;
    std::remove(out.c_str());
    const ToolRun run = run_tool({"mask", clip, "-o", out}, c.output);
    ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
    int width = 0;
    int height = 0;
    EXPECT_EQ(count_frames(out, width, height), 5) << c.output;
    EXPECT_EQ(width, c.width) << c.output;
    EXPECT_EQ(height, c.height) << c.output;
    if (c.warning == nullptr) {
      // Without a warning, stderr must be entirely empty.
      EXPECT_TRUE(run.err.empty()) << c.output << ": " << run.err;
    } else {
      // The warning must be on stderr and begin with the warning prefix.
      EXPECT_EQ(run.err.rfind("zol: warning: ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    }
  }
}

TEST_F(Tool, HelpDescribesTheCommands) {
  // --help must succeed, write its text to stdout and leave stderr empty.
  const ToolRun run = run_tool({"--help"}, "help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("zol mask IN -o OUT"), std::string::npos);
  EXPECT_NE(run.out.find("--model bokeh|bokeh_small"), std::string::npos);
  EXPECT_NE(run.out.find("--layout portrait|oriented"), std::string::npos);
  EXPECT_TRUE(run.err.empty());
}

}  // namespace
