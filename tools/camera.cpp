// zol camera: background blur live. A camera (or a file played in real
// time) goes through zolbokeh into a window, a v4l2loopback device, a
// PipeWire camera node or a file; once a second a line says how it keeps up.
#include "tools/camera.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#ifdef ZOL_TOOL_HAS_GSTREAMER
#include <gst/gst.h>

#include "gst/gstzol.h"
#endif

namespace zol_tool {
namespace {

const char kCameraHelp[] =
    "usage: zol camera [--device /dev/videoN | --input FILE] [--to TARGET] [options]\n"
    "\n"
    "Blurs (or replaces) the background of a camera live. Without --input the\n"
    "source is a camera (default /dev/video0); --input plays a video file in\n"
    "real time instead.\n"
    "\n"
    "TARGET:\n"
    "  window           show it in a window (the default)\n"
    "  v4l2:/dev/videoM write to a v4l2loopback device that video-call apps list\n"
    "  pipewire         publish a PipeWire camera node named \"zol\" (no kernel module)\n"
    "  OUT.mp4          record to a file (.mp4, .mkv or .mov)\n"
    "  null             discard the frames (to measure the cost alone)\n"
    "\n"
    "options:\n"
    "      --model bokeh|bokeh_small  the network: large (default) or small\n"
    "      --strength S               background blur, 0..1 (default 0.5)\n"
    "      --background IMAGE         replace the background by a PNG or JPEG\n"
    "      --rotation 0|90|180|270    turn each frame clockwise first\n"
    "      --threads N                threads of the network (default 0: automatic)\n"
    "      --smoothing responsive|steady  steady keeps a still person's edges calm\n"
    "                                 (recommended at a webcam; default responsive)\n"
    "      --layout portrait|oriented the network's input; oriented sees landscape\n"
    "                                 frames at full size (default portrait)\n"
    "      --duration SECONDS         stop after this long (default: until Ctrl-C\n"
    "                                 or the end of the input)\n"
    "      --quiet                    no line a second, only the summary\n"
    "  -h, --help                     show this help\n"
    "\n"
    "Once a second a line gives frames per second, the share of frames that ran\n"
    "the network, milliseconds of processing per frame and the process's CPU use\n"
    "(100 % is one core). Ctrl-C or the end of the input stops cleanly, finishes\n"
    "a recording and prints a summary.\n";

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "zol camera: error: %s%s\n", message.c_str(), status == 2 ? " (see zol camera --help)" : "");
  return status;
}

struct CameraOptions {
  std::string device = "/dev/video0";
  std::string input;
  std::string to = "window";
  int model = 0;
  double strength = 0.5;
  std::string background;
  int rotation = 0;
  int threads = 0;
  std::string smoothing = "responsive";
  std::string layout = "portrait";
  double duration = 0.0;
  bool quiet = false;
  bool help = false;
};

// Returns 0, or the status to exit with after printing the error.
int parse(int argc, char** argv, CameraOptions& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_value = true;
    }
    auto take = [&](const char* what) -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) {
        fail(2, "option '" + arg + "' needs " + what);
        return false;
      }
      value = argv[++i];
      return true;
    };
    auto number = [&](double lo, double hi, double& out) -> bool {
      char* end = nullptr;
      errno = 0;
      const double v = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || errno != 0 || !(v >= lo && v <= hi)) return false;
      out = v;
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--device") {
      if (!take("a device such as /dev/video0")) return 2;
      o.device = value;
    } else if (arg == "--input") {
      if (!take("a video file")) return 2;
      o.input = value;
    } else if (arg == "--to") {
      if (!take("window, v4l2:/dev/videoM, pipewire or a file name")) return 2;
      o.to = value;
    } else if (arg == "--model") {
      if (!take("bokeh or bokeh_small")) return 2;
      if (value == "bokeh" || value == "large") {
        o.model = 0;
      } else if (value == "bokeh_small" || value == "small") {
        o.model = 1;
      } else {
        return fail(2, "unknown model '" + value + "' (bokeh or bokeh_small)");
      }
    } else if (arg == "--strength") {
      if (!take("a number from 0 to 1")) return 2;
      if (!number(0.0, 1.0, o.strength)) return fail(2, "strength '" + value + "' is not a number from 0 to 1");
    } else if (arg == "--background") {
      if (!take("an image file")) return 2;
      o.background = value;
    } else if (arg == "--rotation") {
      if (!take("0, 90, 180 or 270")) return 2;
      if (value != "0" && value != "90" && value != "180" && value != "270") {
        return fail(2, "rotation '" + value + "' is not 0, 90, 180 or 270");
      }
      o.rotation = std::atoi(value.c_str());
    } else if (arg == "--threads") {
      if (!take("a number of threads (0: automatic)")) return 2;
      double n = 0;
      if (!number(0, 256, n) || n != static_cast<int>(n)) {
        return fail(2, "threads '" + value + "' is not a whole number from 0 to 256");
      }
      o.threads = static_cast<int>(n);
    } else if (arg == "--smoothing") {
      if (!take("responsive or steady")) return 2;
      if (value != "responsive" && value != "steady") {
        return fail(2, "smoothing '" + value + "' is not responsive or steady");
      }
      o.smoothing = value;
    } else if (arg == "--layout") {
      if (!take("portrait or oriented")) return 2;
      if (value != "portrait" && value != "oriented") return fail(2, "layout '" + value + "' is not portrait or oriented");
      o.layout = value;
    } else if (arg == "--duration") {
      if (!take("a number of seconds")) return 2;
      if (!number(0.001, 1e9, o.duration)) return fail(2, "duration '" + value + "' is not a positive number");
    } else {
      return fail(2, "unknown argument '" + arg + "'");
    }
  }
  return 0;
}

#ifndef ZOL_TOOL_HAS_GSTREAMER

}  // namespace

int run_camera(int argc, char** argv) {
  CameraOptions options;
  if (const int status = parse(argc, argv, options)) return status;
  if (options.help) {
    std::fputs(kCameraHelp, stdout);
    return 0;
  }
  return fail(1, "this zol was built without GStreamer");
}

#else

volatile std::sig_atomic_t g_stop_signal = 0;
extern "C" void on_stop_signal(int signal) { g_stop_signal = signal; }

// A value for gst_parse_launch, quoted.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string lower_extension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool has_element(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

// The pipeline text: source ! zolbokeh ! sink. Returns false with a reason.
bool describe(const CameraOptions& o, const std::string& record_to, std::string* text, std::string* error) {
  std::string source;
  if (!o.input.empty()) {
    // clocksync paces a file to real time, as a camera would deliver it.
    source = "filesrc location=" + quoted(o.input) + " ! decodebin ! videoconvert ! clocksync";
  } else {
    source = "v4l2src device=" + quoted(o.device) + " ! decodebin ! videoconvert";
  }
  // B, G, R is what the library reads: rows without padding reach it
  // without a copy, and the compositor moves three bytes a pixel, not four.
  std::string effect = "video/x-raw,format=BGR ! zolbokeh name=zol model=" +
                       std::string(o.model == 0 ? "large" : "small") +
                       " rotation=" + std::to_string(o.rotation) + " threads=" + std::to_string(o.threads) +
                       " smoothing=" + o.smoothing + " layout=" + o.layout +
                       " strength=" + std::to_string(o.strength);
  if (!o.background.empty()) effect += " background=" + quoted(o.background);
  std::string sink;
  if (o.to == "window") {
    sink = "videoconvert ! autovideosink sync=false";
  } else if (o.to == "null") {
    sink = "fakesink sync=false";
  } else if (o.to.rfind("v4l2:", 0) == 0) {
    // Browsers list a loopback camera that offers YUYV (YUY2).
    sink = "videoconvert ! video/x-raw,format=YUY2 ! v4l2sink sync=false device=" + quoted(o.to.substr(5));
  } else if (o.to == "pipewire") {
    // pipewiresink (PipeWire 0.3.65) hands out pool buffers without memory
    // to an upstream videoconvert and, unsynchronised, never delivers a
    // frame: it copies from ordinary buffers and keeps to the clock.
    sink = "videoconvert ! video/x-raw,format=YUY2 ! identity drop-allocation=true ! "
           "pipewiresink sync=true mode=provide client-name=zol "
           "stream-properties=\"props,media.class=(string)Video/Source,node.name=(string)zol,"
           "node.description=(string)zol\"";
  } else {
    const std::string ext = lower_extension(o.to);
    std::string mux;
    if (ext == "mp4" || ext == "mov") {
      mux = ext == "mp4" ? "mp4mux" : "qtmux";
    } else if (ext == "mkv") {
      mux = "matroskamux";
    } else {
      *error = "cannot record to '" + o.to + "': give a .mp4, .mkv or .mov file, window, v4l2:/dev/videoM or pipewire";
      return false;
    }
    const std::string encoder = has_element("x264enc") ? "x264enc speed-preset=veryfast tune=zerolatency"
                                                       : "avenc_mpeg4 bitrate=4000000";
    sink = "videoconvert ! video/x-raw,format=I420 ! " + encoder + " ! " + mux + " ! filesink sync=false location=" +
           quoted(record_to);
  }
  *text = source + " ! " + effect + " ! " + sink;
  return true;
}

double seconds_now() {
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

double cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processing time of each frame inside zolbokeh, from pad probes on the
// streaming thread.
struct Timing {
  std::mutex lock;
  gint64 entered_us = 0;
  std::vector<double> ms;  // every frame
};

GstPadProbeReturn on_enter(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* t = static_cast<Timing*>(data);
  std::lock_guard<std::mutex> hold(t->lock);
  t->entered_us = g_get_monotonic_time();
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_leave(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* t = static_cast<Timing*>(data);
  const gint64 now = g_get_monotonic_time();
  std::lock_guard<std::mutex> hold(t->lock);
  if (t->entered_us != 0) t->ms.push_back(static_cast<double>(now - t->entered_us) / 1000.0);
  t->entered_us = 0;
  return GST_PAD_PROBE_OK;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int run_camera(int argc, char** argv) {
  CameraOptions o;
  if (const int status = parse(argc, argv, o)) return status;
  if (o.help) {
    std::fputs(kCameraHelp, stdout);
    return 0;
  }
  struct stat info;
  if (!o.input.empty() && ::stat(o.input.c_str(), &info) != 0) {
    return fail(1, "cannot open '" + o.input + "': " + std::strerror(errno));
  }
  if (o.input.empty() && ::stat(o.device.c_str(), &info) != 0) {
    return fail(1, "no camera at " + o.device + " (" + std::strerror(errno) + "); give --device or --input FILE");
  }
  if (!o.background.empty() && ::stat(o.background.c_str(), &info) != 0) {
    return fail(1, "cannot open '" + o.background + "': " + std::strerror(errno));
  }

  gst_init(nullptr, nullptr);
  static bool registered = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "zol", "zol elements",
                                                       zol_gst_register_elements, "1.0", "unknown", "zol", "zol", "zol");
  if (!registered) return fail(1, "could not register the zol elements");

  // A recording is written beside its final name and renamed once complete.
  const bool recording = o.to != "window" && o.to != "null" && o.to != "pipewire" && o.to.rfind("v4l2:", 0) != 0;
  const std::string partial = recording ? o.to + ".partial" : "";
  std::string text;
  std::string error;
  if (!describe(o, partial, &text, &error)) return fail(2, error);

  GError* parse_error = nullptr;
  GstElement* pipeline = gst_parse_launch(text.c_str(), &parse_error);
  if (pipeline == nullptr || parse_error != nullptr) {
    const std::string why = parse_error != nullptr ? parse_error->message : "unknown";
    if (parse_error != nullptr) g_error_free(parse_error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return fail(1, "cannot build the pipeline (" + why + "): " + text);
  }
  GstElement* zol = gst_bin_get_by_name(GST_BIN(pipeline), "zol");
  Timing timing;
  {
    GstPad* sink = gst_element_get_static_pad(zol, "sink");
    GstPad* src = gst_element_get_static_pad(zol, "src");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, on_enter, &timing, nullptr);
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, on_leave, &timing, nullptr);
    gst_object_unref(sink);
    gst_object_unref(src);
  }

  struct sigaction action {};
  struct sigaction old_int {};
  struct sigaction old_term {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &old_int);
  ::sigaction(SIGTERM, &action, &old_term);

  std::fprintf(stderr, "zol camera: %s -> %s%s\n", o.input.empty() ? o.device.c_str() : o.input.c_str(),
               o.to.c_str(), o.to == "pipewire" ? " (node \"zol\")" : "");
  GstBus* bus = gst_element_get_bus(pipeline);
  int status = 0;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) status = 1;

  const double started = seconds_now();
  const double cpu_started = cpu_seconds();
  double last_tick = started;
  double last_cpu = cpu_started;
  guint64 last_frames = 0;
  guint64 last_runs = 0;
  std::size_t last_timed = 0;
  bool stopping = false;
  double stop_requested_at = 0.0;
  bool interrupted = false;
  for (bool running = true; running;) {
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 100 * GST_MSECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (message != nullptr) {
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &err, &debug);
        std::fprintf(stderr, "zol camera: error: %s (from %s)\n", err->message, GST_OBJECT_NAME(message->src));
        if (debug != nullptr && std::getenv("ZOL_CAMERA_DEBUG") != nullptr) std::fprintf(stderr, "  %s\n", debug);
        g_error_free(err);
        g_free(debug);
        status = 1;
      }
      gst_message_unref(message);
      running = false;
      continue;
    }
    if (status != 0) break;
    const double now = seconds_now();
    const bool time_up = o.duration > 0 && now - started >= o.duration;
    if ((g_stop_signal != 0 || time_up) && !stopping) {
      // End of stream through the whole pipeline so that a recording is
      // finished properly.
      interrupted = g_stop_signal != 0;
      stopping = true;
      stop_requested_at = now;
      gst_element_send_event(pipeline, gst_event_new_eos());
    } else if (stopping && (now - stop_requested_at > 5.0 || g_stop_signal == SIGTERM)) {
      std::fprintf(stderr, "zol camera: the pipeline did not finish in time; stopping it\n");
      running = false;
    }
    if (now - last_tick >= 1.0) {
      guint64 frames = 0;
      guint64 runs = 0;
      g_object_get(zol, "frames", &frames, "network-runs", &runs, nullptr);
      std::vector<double> recent;
      {
        std::lock_guard<std::mutex> hold(timing.lock);
        recent.assign(timing.ms.begin() + static_cast<long>(last_timed), timing.ms.end());
        last_timed = timing.ms.size();
      }
      const double cpu = cpu_seconds();
      const double wall = now - last_tick;
      const guint64 df = frames - last_frames;
      double ms = 0.0;
      for (double v : recent) ms += v;
      if (!o.quiet) {
        std::fprintf(stderr, "%6.1f s  %5.1f fps  network %3.0f %%  %5.1f ms/frame  CPU %3.0f %%\n", now - started,
                     static_cast<double>(df) / wall, df > 0 ? 100.0 * static_cast<double>(runs - last_runs) / df : 0.0,
                     recent.empty() ? 0.0 : ms / static_cast<double>(recent.size()), 100.0 * (cpu - last_cpu) / wall);
      }
      last_tick = now;
      last_cpu = cpu;
      last_frames = frames;
      last_runs = runs;
    }
  }
  const double wall = seconds_now() - started;
  const double cpu = cpu_seconds() - cpu_started;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  guint64 frames = 0;
  guint64 runs = 0;
  g_object_get(zol, "frames", &frames, "network-runs", &runs, nullptr);
  gst_object_unref(zol);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);

  std::vector<double> ms;
  {
    std::lock_guard<std::mutex> hold(timing.lock);
    ms = timing.ms;
  }
  if (recording) {
    if (status == 0 && frames > 0) {
      if (std::rename(partial.c_str(), o.to.c_str()) != 0) {
        status = fail(1, "cannot write '" + o.to + "': " + std::strerror(errno));
        std::remove(partial.c_str());
      } else {
        std::printf("wrote %s\n", o.to.c_str());
      }
    } else {
      std::remove(partial.c_str());
      if (status == 0) status = fail(1, "no frame reached the recording");
    }
  }
  if (status != 0 && frames == 0) return status;
  std::printf(
      "zol camera: %llu frame%s in %.1f s (%.1f fps)%s; network ran on %llu (%.0f %%); "
      "%.1f ms per frame (p50 %.1f, p99 %.1f, worst %.1f); CPU %.0f %% of one core\n",
      static_cast<unsigned long long>(frames), frames == 1 ? "" : "s", wall,
      wall > 0 ? static_cast<double>(frames) / wall : 0.0, interrupted ? ", stopped by a signal" : "",
      static_cast<unsigned long long>(runs), frames > 0 ? 100.0 * static_cast<double>(runs) / frames : 0.0,
      ms.empty() ? 0.0 : [&] {
        double sum = 0.0;
        for (double v : ms) sum += v;
        return sum / static_cast<double>(ms.size());
      }(),
      percentile(ms, 0.5), percentile(ms, 0.99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()),
      wall > 0 ? 100.0 * cpu / wall : 0.0);
  return status;
}

#endif

}  // namespace zol_tool
