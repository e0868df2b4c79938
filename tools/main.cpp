// zol: writes the person-versus-background mask of an image or a video, or
// the background effect made with it.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/camera.h"
#include "tools/image_writer.h"
#include "tools/effect.h"
#include "tools/video_io.h"
#include "zol/api.h"
#include "zol/image.h"
#include "zol/kernels.h"

namespace {

// Printed by main for -h or --help. zol camera has its own help.
const char kHelp[] =
    "usage: zol mask IN -o OUT [options]\n"
    "       zol bokeh IN -o OUT [options]\n"
    "       zol camera [--device /dev/videoN | --input FILE] [--to TARGET] [options]\n"
    "\n"
    "  mask    write the person-versus-background mask: grey, 0 for the\n"
    "          background, up to 254 for the person\n"
    "  bokeh   write the frame with its background blurred (or replaced) behind\n"
    "          the person, drawn by the library's compositor\n"
    "  camera  blur the background live: see zol camera --help\n"
    "\n"
    "IN is a PNG or JPEG image or a video file. For an image, OUT is a .png or\n"
    ".jpg file. For a video, OUT is either a video file whose format follows\n"
    "its extension (.mp4, .mkv, ...) or a folder (an existing one, or a name\n"
    "ending in '/' or without an extension) that receives one PNG per frame,\n"
    "frame_000001.png on. Either way there is one output frame per input frame.\n"
    "\n"
    "options:\n"
    "  -o, --output OUT               where to write the result\n"
    "      --model bokeh|bokeh_small  the network: large (default) or small\n"
    "      --rotation 0|90|180|270    turn each frame clockwise first; the output\n"
    "                                 has the turned geometry (default 0)\n"
    "      --threads N                threads for the network: 0 automatic (the\n"
    "                                 default), 1 one thread, N a pool (up to 64)\n"
    "      --layout portrait|oriented how frames fill the network's input:\n"
    "                                 portrait (default) or oriented, where a\n"
    "                                 frame wider than high runs on a landscape\n"
    "                                 input; use oriented for landscape webcams\n"
    "      --strength S               bokeh: how strongly the background is blurred,\n"
    "                                 0 (not at all) to 1 (default 0.5)\n"
    "      --background IMAGE         bokeh: put the person over this PNG or JPEG\n"
    "                                 instead, scaled to cover the frame and cut\n"
    "                                 to it around its centre\n"
    "      --smoothing MODE           how the mask is steadied over time:\n"
    "                                 responsive (default) follows motion\n"
    "                                 closely; steady keeps a still person's\n"
    "                                 edges calm (best for a webcam)\n"
    "      --max-pixels N             refuse images and video frames of more than\n"
    "                                 N pixels (default 35389440, 8192x4320)\n"
    "  -h, --help                     show this help\n"
    "\n"
    "The networks are looked up in $ZOL_MODEL_DIR when it is set.\n";

// Exit statuses: 0 done, 1 the input or output failed, 2 bad usage; 128 +
// the signal number when a signal stopped the run.
enum Status { kOk = 0, kFailed = 1, kUsage = 2 };

// A file that decodes to more pixels than this is refused before its
// pixels are decoded: a small file can announce a huge image. The default
// takes the largest 8K video frames, 8192 x 4320.
constexpr std::int64_t kDefaultMaxPixels = std::int64_t{8192} * 4320;

// Set by SIGINT, SIGTERM and SIGHUP; the runs stop at the next frame and
// remove what they wrote.
volatile std::sig_atomic_t g_interrupted = 0;

// Only stores the signal number in a sig_atomic_t; the frame loops poll it.
extern "C" void on_interrupt(int signal) { g_interrupted = signal; }

// The status of a run stopped by a signal, as shells report it.
int interrupted() {
  // Shell convention for a run stopped by a signal: SIGINT, signal 2, gives 130.
  std::fprintf(stderr, "zol: interrupted; the output was not written\n");
  return 128 + g_interrupted;
}

void catch_interrupts() {
  // The zero-initialised action has no SA_RESTART flag. main installs these handlers only after
  // the arguments and input have been checked.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// Returns status so that callers can write return fail(...). The --help hint is added only for
// usage errors.
int fail(Status status, const std::string& message) {
  std::fprintf(stderr, "zol: error: %s%s\n", message.c_str(), status == kUsage ? " (see zol --help)" : "");
  return status;
}

struct Options {
  std::string command;  // "mask" or "bokeh"
  std::string input;
  std::string output;
  std::string model = "bokeh";
  int rotation = 0;
  std::string layout = "portrait";
  std::string smoothing = "responsive";
  std::int64_t max_pixels = kDefaultMaxPixels;
  // When no value is given, zol_set_num_threads is not called and the context keeps its own
  // default.
  int threads = -1;  // -1: not given (ZOL_NUM_THREADS or automatic)
  float strength = 0.5f;
  bool strength_given = false;
  std::string background;  // bokeh over this image instead of the blur
  bool help = false;
};

// Returns kOk, or the status to exit with after printing the error.
int parse(int argc, char** argv, Options& options) {
  // Options and positional arguments may come in any order. Arguments starting with "--" may carry
  // "=value"; all other options take their value from the next argument.
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    // "--threads=4" becomes arg "--threads" with value "4". "-o=x" is not split, and is rejected
    // below as an unknown option.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_value = true;
    }
    // Consumes the next argument by advancing i, so the value is not read again as a positional.
    // Returns false when the option is the last argument.
    auto take_value = [&](std::string& out) -> bool {
      if (has_value) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on after --help, so an invalid later option still fails first.
      options.help = true;
    } else if (arg == "-o" || arg == "--output") {
      if (!take_value(options.output)) return fail(kUsage, "option '" + arg + "' needs a file name");
    } else if (arg == "--model") {
      if (!take_value(options.model)) return fail(kUsage, "option '--model' needs bokeh or bokeh_small");
      if (options.model != "bokeh" && options.model != "bokeh_small") {
        return fail(kUsage, "unknown model '" + options.model + "' (bokeh or bokeh_small)");
      }
    } else if (arg == "--smoothing") {
      if (!take_value(options.smoothing)) return fail(kUsage, "option '--smoothing' needs responsive or steady");
      if (options.smoothing != "responsive" && options.smoothing != "steady") {
        return fail(kUsage, "unknown smoothing '" + options.smoothing + "' (responsive or steady)");
      }
    } else if (arg == "--rotation") {
      std::string text;
      if (!take_value(text)) return fail(kUsage, "option '--rotation' needs 0, 90, 180 or 270");
      if (text != "0" && text != "90" && text != "180" && text != "270") {
        return fail(kUsage, "rotation '" + text + "' is not 0, 90, 180 or 270");
      }
      // atoi is enough here, because the text was just checked against the four allowed values.
      options.rotation = std::atoi(text.c_str());
    } else if (arg == "--layout") {
      if (!take_value(options.layout)) return fail(kUsage, "option '--layout' needs portrait or oriented");
      if (options.layout != "portrait" && options.layout != "oriented") {
        return fail(kUsage, "unknown layout '" + options.layout + "' (portrait or oriented)");
      }
    } else if (arg == "--max-pixels") {
      std::string text;
      if (!take_value(text)) return fail(kUsage, "option '--max-pixels' needs a number of pixels");
      char* end = nullptr;
      errno = 0;
      const long long n = std::strtoll(text.c_str(), &end, 10);
      // Rejects empty text, trailing characters ("12x"), overflow reported through errno, and
      // values below 1.
      if (text.empty() || *end != '\0' || errno != 0 || n < 1) {
        return fail(kUsage, "'--max-pixels " + text + "' is not a positive number of pixels");
      }
      options.max_pixels = n;
    } else if (arg == "--threads") {
      std::string text;
      if (!take_value(text)) return fail(kUsage, "option '--threads' needs a number of threads");
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || errno != 0 || n < 0 || n > 64) {
        return fail(kUsage, "'--threads " + text + "' is not 0 (automatic) or a number of threads up to 64");
      }
      options.threads = int(n);
    } else if (arg == "--strength") {
      std::string text;
      if (!take_value(text)) return fail(kUsage, "option '--strength' needs a number from 0 to 1");
      char* end = nullptr;
      const float s = std::strtof(text.c_str(), &end);
      // Written as a negated range test so that NaN, for which every comparison is false, is also
      // rejected.
      if (text.empty() || *end != '\0' || !(s >= 0.0f && s <= 1.0f)) {
        return fail(kUsage, "strength '" + text + "' is not a number from 0 to 1");
      }
      options.strength = s;
      options.strength_given = true;
    } else if (arg == "--background") {
      if (!take_value(options.background) || options.background.empty()) {
        return fail(kUsage, "option '--background' needs an image file");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return fail(kUsage, "unknown option '" + std::string(argv[i]) + "'");
    } else {
      positional.push_back(arg);
    }
  }
  // Help is handled before the command checks, so "zol --help" needs no command or files.
  if (options.help) return kOk;
  if (positional.empty()) return fail(kUsage, "no command (mask or bokeh)");
  options.command = positional[0];
  if (options.command != "mask" && options.command != "bokeh") {
    return fail(kUsage, "unknown command '" + options.command + "' (mask or bokeh)");
  }
  // The message names --strength when both options were given.
  if (options.command != "bokeh" && (options.strength_given || !options.background.empty())) {
    return fail(kUsage, std::string(options.strength_given ? "--strength" : "--background") +
                            " applies to the bokeh command only");
  }
  if (options.strength_given && !options.background.empty()) {
    return fail(kUsage, "--strength and --background exclude each other (a replaced background is not blurred)");
  }
  // The first positional argument is the command and the second is the input; exactly two are
  // accepted.
  if (positional.size() < 2) return fail(kUsage, "no input file");
  if (positional.size() > 2) return fail(kUsage, "unexpected argument '" + positional[2] + "'");
  options.input = positional[1];
  if (options.output.empty()) return fail(kUsage, "no output: give -o OUT");
  return kOk;
}

// ------------------------------------------------------------ the context

// One context, and what the summary reports about its work.
class Segmenter {
 public:
  // Keeps a reference to options, so the Options must outlive the Segmenter.
  Segmenter(const Options& options) : options_(options) {}
  ~Segmenter() { zol_destroy_context(context_); }

  bool create() {
    // bokeh_small selects network 1 and anything else network 0. Each setter returns 0 on success,
    // and any failure makes create fail.
    context_ = zol_create_context(options_.model == "bokeh_small" ? 1 : 0);
    if (context_ == nullptr) return false;
    // The thread count is passed only when --threads was given (0 or more).
    if (options_.threads >= 0 && zol_set_num_threads(context_, options_.threads) != 0) return false;
    if (zol_set_input_layout(context_, options_.layout == "oriented" ? 1 : 0) != 0) return false;
    return zol_set_smoothing(context_, options_.smoothing == "steady" ? 1 : 0) == 0;
  }

  // Frame of 3 bytes a pixel (B, G, R); fills mask in the turned geometry.
  bool feed(std::vector<unsigned char>& frame, int width, int height, std::vector<unsigned char>& mask,
            int& out_width, int& out_height) {
    // A 90 or 270 turn swaps the sides: a 1920x1080 frame turned 90 gives a 1080x1920 mask. The
    // mask buffer has the same width*height bytes either way.
    const bool turned = options_.rotation == 90 || options_.rotation == 270;
    out_width = turned ? height : width;
    out_height = turned ? width : height;
    mask.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // The timer covers only the library call. A failed frame is neither timed nor counted.
    const auto start = std::chrono::steady_clock::now();
    const int status = zol_feed_frame(context_, frame.data(), width, height, options_.rotation, mask.data());
    const auto stop = std::chrono::steady_clock::now();
    if (status != 0) return false;
    milliseconds_ += std::chrono::duration<double, std::milli>(stop - start).count();
    ++frames_;
    zol_frame_info info{};
    // Frames on which the network did not run are counted as reused masks in the summary, as
    // frames - network_runs.
    if (zol_get_frame_info(context_, &info) == 0 && info.ran_network != 0) ++network_runs_;
    return true;
  }

  // The average divides the total time by the frames fed; with no frames it prints 0.
  void print_summary(int width, int height) const {
    std::printf("zol %s: %ld frame%s of %dx%d, model %s: %ld network run%s, %ld reused mask%s, %.1f ms per frame\n",
                options_.command.c_str(), frames_, frames_ == 1 ? "" : "s", width, height, options_.model.c_str(),
                network_runs_, network_runs_ == 1 ? "" : "s", frames_ - network_runs_,
                frames_ - network_runs_ == 1 ? "" : "s", frames_ > 0 ? milliseconds_ / frames_ : 0.0);
  }

  long frames() const { return frames_; }

 private:
  const Options& options_;
  void* context_ = nullptr;
  long frames_ = 0;
  long network_runs_ = 0;
  double milliseconds_ = 0.0;
};

// The frame turned like the mask, so that the effect lines up with it.
void turn_frame(std::vector<unsigned char>& frame, int width, int height, int rotation,
                std::vector<unsigned char>& turned) {
  turned.resize(frame.size());
  int out_width = 0;
  int out_height = 0;
  // The output size the rotation reports is ignored, because feed already computed the turned
  // geometry.
  zol::zol_rotate_rgbrgb<unsigned char>(frame.data(), width, height, 3, rotation, turned.data(), out_width,
                                        out_height);
}

// Mask or effect of one frame, in the turned geometry.
struct Renderer {
  const Options& options;
  zol_tool::Effect effect;
  std::vector<unsigned char> turned;
  std::vector<unsigned char> pixels;

  // The strength is passed on even in replace mode, where render does not use it.
  explicit Renderer(const Options& o) : options(o) { effect.set_strength(o.strength); }

  // Reads the background image of a replacement; false with *error.
  bool prepare(std::string* error) {
    // Must run before render: only a backdrop that loads successfully switches the effect to
    // replacement. Mask runs and blur runs need nothing here.
    if (options.command != "bokeh" || options.background.empty()) return true;
    if (!effect.backdrop()->load(options.background, options.max_pixels, error)) return false;
    effect.use_backdrop();
    return true;
  }

  // Returns the pixels to write and their layout, or null with *error.
  const unsigned char* render(std::vector<unsigned char>& frame, int width, int height,
                              const std::vector<unsigned char>& mask, int out_width, int out_height,
                              zol_tool::Layout& layout, std::string* error) {
    // The mask is handed back as it is, without a copy, and it is already in the turned geometry.
    if (options.command == "mask") {
      layout = zol_tool::Layout::kGrey;
      return mask.data();
    }
    const unsigned char* source = frame.data();
    // Only the effect needs the frame turned, so that the frame lines up with the mask the library
    // returned.
    if (options.rotation != 0) {
      turn_frame(frame, width, height, options.rotation, turned);
      source = turned.data();
    }
    // pixels is reused across frames, so the returned pointer is valid until the next render.
    if (!effect.render(source, mask.data(), out_width, out_height, pixels, error)) return nullptr;
    layout = zol_tool::Layout::kBGR;
    return pixels.data();
  }
};

// Decides by content, not by name: the eight-byte PNG signature or the three bytes a JPEG begins
// with. Unreadable or shorter files count as not images, and run_video handles them.
bool has_image_signature(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  static const unsigned char kPNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (n == 8 && std::memcmp(head, kPNG, 8) == 0) return true;
  return n >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff;
}

// ------------------------------------------------------------ output

// An output file written under a temporary name in its own folder and
// renamed when complete, so that a failed or interrupted run leaves
// nothing behind. The name keeps the extension, which picks the format.
class PendingFile {
 public:
  explicit PendingFile(const std::string& path) : path_(path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    // The temporary file sits in the same folder, so the final rename never crosses filesystems.
    // For "out/a.png" in process 1234 it is "out/.zol-1234-a.png", which keeps the extension the
    // writers read.
    temporary_ = path.substr(0, name) + ".zol-" + std::to_string(::getpid()) + "-" + path.substr(name);
  }
  ~PendingFile() {
    // Every early return that skips commit leaves nothing under either name. Removing a file that
    // was never created just fails quietly.
    if (!committed_) std::remove(temporary_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& temporary() const { return temporary_; }

  // A writer's message, naming the file the user asked for.
  std::string explain(std::string message) const {
    // Replaces every occurrence of the temporary name. The search resumes after the inserted path,
    // so a path that contains the temporary name cannot loop.
    for (std::size_t at = message.find(temporary_); at != std::string::npos; at = message.find(temporary_, at)) {
      message.replace(at, temporary_.size(), path_);
      at += path_.size();
    }
    return message;
  }

  bool commit(std::string* error) {
    // On POSIX a rename replaces an existing file of that name in one step.
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
      if (error) *error = "cannot write '" + path_ + "': " + std::strerror(errno);
      return false;
    }
    committed_ = true;
    return true;
  }

 private:
  std::string path_;
  std::string temporary_;
  bool committed_ = false;
};

// Refuses a frame size over the pixel budget; true when it fits.
bool within_budget(const Options& options, std::int64_t width, std::int64_t height, std::string* error) {
  // The product is taken in 64 bits, so large sides cannot overflow before the comparison.
  if (width * height <= options.max_pixels) return true;
  *error = "'" + options.input + "' is " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels, over the limit of " + std::to_string(options.max_pixels) + " (raise it with --max-pixels)";
  return false;
}

// ------------------------------------------------------------ still images

int run_image(const Options& options) {
  // The output name is checked first, so a bad name fails before any decoding or model loading.
  // After that the order is: announced size, budget, decode, conversion, backdrop, model, mask,
  // effect, temporary write, commit.
  if (zol_tool::image_type_for(options.output) == zol_tool::ImageType::kNone) {
    return fail(kUsage, "output '" + options.output + "' must end in .png or .jpg for an image input");
  }
  std::string error;
  int announced_width = 0;
  int announced_height = 0;
  if (!zol_tool::read_image_size(options.input, announced_width, announced_height, &error)) {
    return fail(kFailed, "cannot read image '" + options.input + "': " + error);
  }
  if (!within_budget(options, announced_width, announced_height, &error)) return fail(kFailed, error);
  std::shared_ptr<zol::Image> image = zol::Image::imageWithContentsOfFile(options.input, &error);
  if (!image) return fail(kFailed, "cannot read image '" + options.input + "': " + error);
  const int width = image->pixel_width();
  const int height = image->pixel_height();
  // The library reads B, G, R; transparency is not part of a camera frame.
  std::vector<unsigned char> frame(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  const unsigned char* rgba = image->rgba();
  // The decoded image holds four bytes a pixel (R, G, B, A); the alpha byte is dropped and the
  // other three are reversed.
  for (std::size_t i = 0, n = frame.size() / 3; i < n; ++i) {
    frame[3 * i + 0] = rgba[4 * i + 2];
    frame[3 * i + 1] = rgba[4 * i + 1];
    frame[3 * i + 2] = rgba[4 * i + 0];
  }
  Renderer renderer(options);
  if (!renderer.prepare(&error)) return fail(kFailed, error);
  Segmenter segmenter(options);
  if (!segmenter.create()) return fail(kFailed, "cannot load the model '" + options.model + "'");
  std::vector<unsigned char> mask;
  int out_width = 0;
  int out_height = 0;
  // feed returns false whenever the library refuses the frame; this message reports that as the
  // frame's size.
  if (!segmenter.feed(frame, width, height, mask, out_width, out_height)) {
    return fail(kFailed, "the image is too large (" + std::to_string(width) + "x" + std::to_string(height) + ")");
  }
  zol_tool::Layout layout;
  const unsigned char* pixels = renderer.render(frame, width, height, mask, out_width, out_height, layout, &error);
  if (pixels == nullptr) return fail(kFailed, error);
  PendingFile output(options.output);
  if (!zol_tool::write_image(output.temporary(), pixels, out_width, out_height, layout, &error)) {
    return fail(kFailed, output.explain(error));
  }
  // The interrupt is checked after the slow steps and just before commit, so an interrupted run
  // leaves only the temporary file, which output's destructor removes.
  if (g_interrupted) return interrupted();
  if (!output.commit(&error)) return fail(kFailed, error);
  std::printf("wrote %s\n", options.output.c_str());
  segmenter.print_summary(out_width, out_height);
  return kOk;
}

// ------------------------------------------------------------ videos

bool is_folder_name(const std::string& path) {
  // A path that exists decides by its type. Otherwise a trailing slash, or a last name without a
  // dot, means a folder: "frames" and "v1.0/" are folders, "out.mp4" and "v1.0" are files.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (!path.empty() && path.back() == '/') return true;
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.find('.') == std::string::npos;
}

// The frames of a folder output: what this run made is removed again
// unless the run completes (frames first, then the folders it created).
class FrameFolder {
 public:
  explicit FrameFolder(const std::string& path) : path_(path) {
    // path must not be empty, which parse ensures by requiring -o.
    if (path_.back() != '/') path_ += '/';
  }
  ~FrameFolder() {
    if (kept_) return;
    for (const std::string& frame : frames_) std::remove(frame.c_str());
    // Frames are removed before folders, and folders deepest first, so each rmdir meets an empty
    // folder. A folder that holds other files fails rmdir and stays.
    for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) ::rmdir(folder->c_str());
  }
  FrameFolder(const FrameFolder&) = delete;
  FrameFolder& operator=(const FrameFolder&) = delete;

  // mkdir -p, remembering the folders it made.
  bool make(std::string* error) {
    std::string partial;
    // The loop visits each prefix that ends at a '/' or at the end: "out/run/" makes "out" and
    // then "out/run". A leading '/' gives an empty prefix, which is skipped. Folders that already
    // exist are not recorded, so they are never removed.
    for (std::size_t i = 0; i <= path_.size(); ++i) {
      if (i == path_.size() || path_[i] == '/') {
        if (!partial.empty()) {
          if (::mkdir(partial.c_str(), 0777) == 0) {
            created_.push_back(partial);
          } else if (errno != EEXIST) {
            if (error) *error = "cannot make folder '" + partial + "': " + std::strerror(errno);
            return false;
          }
        }
      }
      if (i < path_.size()) partial += path_[i];
    }
    return true;
  }

  // The path of frame `index`, counted as written from now on.
  const std::string& add(long index) {
    char name[32];
    // Index 1 gives frame_000001.png. The name is recorded before the write, so a partly written
    // frame is removed on failure too.
    std::snprintf(name, sizeof name, "frame_%06ld.png", index);
    frames_.push_back(path_ + name);
    return frames_.back();
  }

  void keep() { kept_ = true; }

 private:
  std::string path_;
  std::vector<std::string> created_;
  std::vector<std::string> frames_;
  bool kept_ = false;
};

// Draws "[#####-----]  12/45 frames" on a terminal.
class ProgressBar {
 public:
  // Drawing happens only when stderr is a terminal, so redirected logs get no carriage returns.
  explicit ProgressBar(long total) : total_(total), enabled_(::isatty(STDERR_FILENO) == 1) {}

  void update(long done) {
    if (!enabled_) return;
    const int width = 30;
    if (total_ > 0) {
      const long shown = done < total_ ? done : total_;
      // With 45 frames expected and 12 done, 12 * 30 / 45 = 8 '#' are printed, taken from the
      // start of the fixed strings, followed by 22 '-'. shown caps the bar when more frames arrive
      // than were expected.
      const int filled = static_cast<int>(shown * width / total_);
      std::fprintf(stderr, "\r[%.*s%.*s] %ld/%ld frames", filled, "##############################",
                   width - filled, "------------------------------", done, total_);
    } else {
      // Without a frame estimate only the count is shown.
      std::fprintf(stderr, "\r%ld frames", done);
    }
    std::fflush(stderr);
    drawn_ = true;
  }

  void finish() {
    // Ends the bar's line so that a following message starts on a fresh line. Calling it again
    // does nothing until the next update.
    if (drawn_) std::fprintf(stderr, "\n");
    drawn_ = false;
  }

 private:
  long total_;
  bool enabled_;
  bool drawn_ = false;
};

int run_video(const Options& options) {
  const bool to_folder = is_folder_name(options.output);
  std::string error;
  zol_tool::VideoReader reader;
  // A refusal over the pixel budget is told apart from an unreadable input by over_limit being
  // non-empty.
  if (!reader.open(options.input, &error, options.max_pixels)) {
    if (!reader.over_limit().empty()) {
      return fail(kFailed, "'" + options.input + "' has " + reader.over_limit() + " (raise it with --max-pixels)");
    }
    return fail(kFailed, "'" + options.input + "' is not a PNG, JPEG or video file (" + error + ")");
  }
  // Checked after the input opens as media: a file output must not have an image extension and
  // must be a name the video writer accepts.
  if (!to_folder && (zol_tool::image_type_for(options.output) != zol_tool::ImageType::kNone ||
                     !zol_tool::is_video_file_name(options.output))) {
    return fail(kUsage, "output '" + options.output + "' must be a video file (.mp4, .mkv, ...) or a folder for a video input");
  }
  Renderer renderer(options);
  if (!renderer.prepare(&error)) return fail(kFailed, error);
  // Both the folder and the file guard are built whatever the output kind. The one that is not
  // used has nothing to clean up.
  FrameFolder folder(options.output);
  if (to_folder && !folder.make(&error)) return fail(kFailed, error);
  PendingFile video(options.output);

  Segmenter segmenter(options);
  if (!segmenter.create()) return fail(kFailed, "cannot load the model '" + options.model + "'");
  zol_tool::VideoWriter writer;
  std::vector<unsigned char> frame;
  std::vector<unsigned char> mask;
  std::vector<unsigned char> colour;
  // The reader's estimate may be 0, in which case the bar shows only a count.
  ProgressBar progress(static_cast<long>(reader.expected_frames()));
  int width = 0;
  int height = 0;
  int out_width = 0;
  int out_height = 0;
  int first_width = 0;
  int first_height = 0;
  while (reader.read(frame, width, height)) {
    // Checked after each read, so a signal stops the run at the next frame. The destructors then
    // remove what was written.
    if (g_interrupted) {
      progress.finish();
      return interrupted();
    }
    if (!segmenter.feed(frame, width, height, mask, out_width, out_height)) {
      progress.finish();
      return fail(kFailed, "frame " + std::to_string(segmenter.frames() + 1) + " is too large");
    }
    zol_tool::Layout layout;
    const unsigned char* pixels = renderer.render(frame, width, height, mask, out_width, out_height, layout, &error);
    if (pixels == nullptr) {
      progress.finish();
      return fail(kFailed, error);
    }
    // feed has already counted this frame, so the index starts at 1.
    const long index = segmenter.frames();
    if (to_folder) {
      if (!zol_tool::write_png(folder.add(index), pixels, out_width, out_height, layout, &error)) {
        progress.finish();
        return fail(kFailed, error);
      }
    } else {
      // The video writer opens at the first frame, because only then is the turned output size
      // known.
      if (index == 1) {
        first_width = out_width;
        first_height = out_height;
        if (!writer.open(video.temporary(), out_width, out_height, reader.rate(), &error)) {
          progress.finish();
          return fail(kFailed, video.explain(error));
        }
        if (!writer.warning().empty()) {
          // The bar's line is ended before the warning, and the next update draws it again below.
          progress.finish();
          std::fprintf(stderr, "zol: warning: %s\n", writer.warning().c_str());
        }
      } else if (out_width != first_width || out_height != first_height) {
        progress.finish();
        return fail(kFailed, "the frame size changes at frame " + std::to_string(index) +
                                 "; write to a folder instead");
      }
      if (layout == zol_tool::Layout::kGrey) {
        // The mask has one byte a pixel, so it is widened to three equal bytes before it goes to
        // the video writer.
        zol_tool::grey_to_bgr(pixels, out_width, out_height, colour);
        pixels = colour.data();
      }
      if (!writer.write(pixels, &error)) {
        progress.finish();
        return fail(kFailed, video.explain(error));
      }
    }
    progress.update(index);
  }
  progress.finish();
  if (g_interrupted) return interrupted();
  // After the loop, a non-empty over_limit means the reader stopped at a frame over the budget,
  // the one after the last frame fed.
  if (!reader.over_limit().empty()) {
    return fail(kFailed, "frame " + std::to_string(segmenter.frames() + 1) + " of '" + options.input + "' has " +
                             reader.over_limit() + " (raise it with --max-pixels)");
  }
  // A file that the demuxer took for a container but that yields no frame
  // (an executable can pass for one) is not media either.
  if (segmenter.frames() == 0) {
    return fail(kFailed, "'" + options.input + "' is not a PNG, JPEG or video file (no decodable video frame)");
  }
  if (to_folder) {
    folder.keep();
  } else if (!writer.finish(&error) || !video.commit(&error)) {
    return fail(kFailed, video.explain(error));
  }
  std::printf("wrote %s\n", options.output.c_str());
  // The summary reports the size of the last frame.
  segmenter.print_summary(out_width, out_height);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  // camera has its own options, so it is dispatched before parse, with argv shifted so that
  // argv[0] is "camera".
  if (argc > 1 && std::strcmp(argv[1], "camera") == 0) return zol_tool::run_camera(argc - 1, argv + 1);
  Options options;
  const int status = parse(argc, argv, options);
  if (status != kOk) return status;
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  struct stat info;
  // The input is checked here before either run, so a missing path gets the system's reason.
  if (::stat(options.input.c_str(), &info) != 0) {
    return fail(kFailed, "cannot open '" + options.input + "': " + std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) return fail(kFailed, "'" + options.input + "' is a folder, not an image or a video");
  // Handlers are installed only once the work is about to start.
  catch_interrupts();
  // The choice between image and video follows the file's first bytes, not its name.
  if (has_image_signature(options.input)) return run_image(options);
  return run_video(options);
}
