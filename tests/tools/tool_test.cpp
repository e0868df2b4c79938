#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/video_io.h"
#include "zol/image.h"

namespace {

const std::string kSamples = ZOL_TEST_SAMPLE_DIR;
const std::string kOutput = std::string(ZOL_TEST_OUTPUT_DIR) + "/tool";

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the tool with the arguments; standard output and error are kept.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& name) {
  std::string command = quoted(ZOL_TOOL_PATH);
  for (const std::string& arg : args) command += " " + quoted(arg);
  const std::string out = kOutput + "/" + name + ".stdout";
  const std::string err = kOutput + "/" + name + ".stderr";
  command += " >" + quoted(out) + " 2>" + quoted(err);
  ToolRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

double mean_in(const zol::Image& image, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += image.rgba()[(static_cast<std::size_t>(y) * image.pixel_width() + x) * 4];
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

class Tool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::mkdir(kOutput.c_str(), 0777); }
};

TEST_F(Tool, PhotoMaskMarksThePerson) {
  const std::string out = kOutput + "/astronaut_mask.png";
  std::remove(out.c_str());
  const ToolRun run = run_tool({"mask", kSamples + "/astronaut.png", "-o", out}, "photo_mask");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("1 frame of 512x512"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 network run, 0 reused masks"), std::string::npos) << run.out;

  std::string error;
  auto mask = zol::Image::imageWithContentsOfFile(out, &error);
  ASSERT_NE(mask, nullptr) << error;
  ASSERT_EQ(mask->pixel_width(), 512);
  ASSERT_EQ(mask->pixel_height(), 512);
  EXPECT_GT(mean_in(*mask, 190, 80, 260, 170), 200.0) << "face";
  EXPECT_GT(mean_in(*mask, 110, 220, 320, 300), 200.0) << "shoulders";
  EXPECT_LT(mean_in(*mask, 300, 10, 350, 60), 30.0) << "wall behind";
  EXPECT_LT(mean_in(*mask, 380, 60, 470, 250), 30.0) << "shuttle model";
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

// A small clip of a bright square moving over a gradient.
std::string make_clip(int frames, int width, int height) {
  const std::string path = kOutput + "/clip.mp4";
  zol_tool::VideoWriter writer;
  std::string error;
  EXPECT_TRUE(writer.open(path, width, height, zol_tool::Rate{15, 1}, &error)) << error;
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
  for (int n = 1; n <= frames + 1; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", n);
    EXPECT_EQ(exists(folder + name), n <= frames) << name;
  }
  auto first = zol::Image::imageWithContentsOfFile(folder + "frame_000001.png");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pixel_width(), 96);
  EXPECT_EQ(first->pixel_height(), 72);

  // A video of masks, and a turned preview video.
  const std::string masks = kOutput + "/clip_masks.mkv";
  const ToolRun to_video = run_tool({"mask", clip, "-o", masks}, "video_masks");
  ASSERT_EQ(to_video.status, 0) << to_video.err;
  EXPECT_EQ(count_frames(masks, width, height), frames);
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 72);
  const std::string preview = kOutput + "/clip_bokeh.mp4";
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
  const std::vector<Case> cases = {
      {"missing_input", {"mask", kSamples + "/no_such_photo.png", "-o", out}, 1, "no_such_photo.png"},
      {"corrupt_jpeg", {"mask", kSamples + "/truncated.jpg", "-o", out}, 1, "truncated.jpg"},
      {"not_media", {"mask", std::string(ZOL_TOOL_PATH), "-o", kOutput + "/never/"}, 1, "as an image or a video"},
      {"unknown_option", {"mask", kSamples + "/astronaut.png", "-o", out, "--blur"}, 2, "--blur"},
      {"unknown_command", {"blur", kSamples + "/astronaut.png", "-o", out}, 2, "blur"},
      {"bad_rotation", {"mask", kSamples + "/astronaut.png", "-o", out, "--rotation", "45"}, 2, "45"},
      {"bad_model", {"mask", kSamples + "/astronaut.png", "-o", out, "--model", "huge"}, 2, "huge"},
      {"no_output", {"mask", kSamples + "/astronaut.png"}, 2, "-o"},
      {"no_value", {"mask", kSamples + "/astronaut.png", "-o"}, 2, "-o"},
      {"video_name_for_photo", {"mask", kSamples + "/astronaut.png", "-o", kOutput + "/never.mp4"}, 2, ".png"},
  };
  for (const Case& c : cases) {
    std::remove(out.c_str());
    const ToolRun run = run_tool(c.args, c.name);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.rfind("zol: error: ", 0), 0u) << c.name << ": " << run.err;
    ASSERT_FALSE(run.err.empty()) << c.name;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.name << ": one line, not\n" << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.name << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
    EXPECT_FALSE(exists(out)) << c.name;
  }
  EXPECT_FALSE(exists(kOutput + "/never.mp4"));
  EXPECT_FALSE(exists(kOutput + "/never"));
}

TEST_F(Tool, HelpDescribesTheCommands) {
  const ToolRun run = run_tool({"--help"}, "help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("zol mask IN -o OUT"), std::string::npos);
  EXPECT_NE(run.out.find("--model bokeh|bokeh_small"), std::string::npos);
  EXPECT_TRUE(run.err.empty());
}

}  // namespace
