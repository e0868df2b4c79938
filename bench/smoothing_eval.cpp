// Flicker and lag of the temporal smoothing settings, measured on two
// 1280 x 720 clips made from the person photo: a still camera (sensor noise
// and sub-pixel jitter) and a pan of 4 pixels a frame with a slight zoom.
// Run by hand; it prints tables, it does not time anything.
//
//   zol_smoothing_eval [--fps F] [--frames N] [--sweep | --grid M,../B,../D,..]
//                      [--cache FILE] [--check]
//
// Compared on each clip:
//   raw        the network on every frame, no temporal smoothing (the truth
//              for lag);
//   average    the network on every frame, the map smoothed as
//              0.85 old + 0.15 new (the usual moving average);
//   responsive the engine as it is by default (smoothing mode 0);
//   steady     the engine in smoothing mode 1.
// Metrics:
//   flicker    mean absolute change of the mask between consecutive frames,
//              in grey levels, over the pixels within 10 px of the
//              silhouette (raw's mask of the later frame, thresholded at 127);
//   lag        mean IoU of the mask thresholded at 127 with raw's mask of
//              the same frame;
//   runs       share of frames that ran the network.
// The engine sees a camera clock of F frames a second (default 30) that
// does not move while the network runs, so every number is reproducible.
// --sweep adds steady candidates (mincutoff x beta x dcutoff) to choose its
// constants; --grid names the candidates. --cache FILE keeps the network's
// outputs for the clips in FILE.still and FILE.pan for the next run (the
// clips depend on --frames only). --check first compares the stage-by-stage
// runs, which reuse those outputs, with the public entry points.


#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/frame_pipeline.h"
#include "engine/sigmoid_map.h"
#include "kernels/lut.h"
#include "platform/clock.h"
#include "zol/api.h"
#include "zol/engine.h"
#include "zol/kernels.h"
#include "bench/support/manual_clock.h"
#include "bench/support/sample.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr int kBandRadius = 10;
constexpr int kThreshold = 127;  // a mask byte above this is the person

using Frame = std::vector<unsigned char>;  // B, G, R
using Mask = std::vector<unsigned char>;
using Clip = std::vector<Frame>;

// ---- clips ---------------------------------------------------------------

// Standard normal numbers from mt19937 by Box-Muller, so that the clips are
// the same with every standard library.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : rng_(seed) {}
  double uniform() { return (static_cast<double>(rng_()) + 0.5) / 4294967296.0; }
  double normal() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    const double t = 6.283185307179586 * uniform();
    spare_ = r * std::sin(t);
    has_spare_ = true;
    return r * std::cos(t);
  }

 private:
  std::mt19937 rng_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

// The photo scaled to 800 rows, widened by mirroring its sides so that a
// 1280 x 720 view can pan across it.
cv::Mat load_scene() {
  const cv::Mat photo = zol_bench::load_sample_photo();
  if (photo.empty()) return cv::Mat();
  cv::Mat scaled;
  cv::resize(photo, scaled, cv::Size(800, 800), 0, 0, cv::INTER_AREA);
  cv::Mat scene;
  cv::copyMakeBorder(scaled, scene, 0, 0, 600, 600, cv::BORDER_REFLECT);
  return scene;
}

// One view: the frame centre looks at scene point (cx, cy), magnified by
// zoom, bilinear, then sensor noise of the given sigma.
Frame render(const cv::Mat& scene, double cx, double cy, double zoom, double sigma, Noise& noise) {
  // frame = zoom * (scene - centre) + frame centre
  const double tx = kWidth / 2.0 - zoom * cx;
  const double ty = kHeight / 2.0 - zoom * cy;
  const cv::Matx23d m(zoom, 0, tx, 0, zoom, ty);
  cv::Mat view;
  cv::warpAffine(scene, view, m, cv::Size(kWidth, kHeight), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  Frame f(kPixels * 3);
  for (size_t i = 0; i < f.size(); ++i) {
    const double v = std::round(view.data[i] + sigma * noise.normal());
    f[i] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return f;
}

// Still camera: jitter of up to half a pixel each way, noise sigma 3.
Clip still_clip(const cv::Mat& scene, int frames) {
  Noise noise(20261213u);
  Clip clip;
  const double cx = scene.cols / 2.0, cy = scene.rows / 2.0 + 20.0;
  for (int k = 0; k < frames; ++k) {
    const double jx = noise.uniform() - 0.5, jy = noise.uniform() - 0.5;
    clip.push_back(render(scene, cx + jx, cy + jy, 1.0, 3.0, noise));
  }
  return clip;
}

// Pan: 4 px a frame to the right across the person, zooming in by 0.05 %
// a frame (4.5 % over 90 frames), the same sensor noise.
Clip pan_clip(const cv::Mat& scene, int frames) {
  Noise noise(20261214u);
  Clip clip;
  const double cy = scene.rows / 2.0 + 20.0;
  for (int k = 0; k < frames; ++k) {
    const double zoom = 1.0 + 0.0005 * k;
    const double cx = scene.cols / 2.0 - 2.0 * frames + 4.0 * k / zoom;
    clip.push_back(render(scene, cx, cy, zoom, 3.0, noise));
  }
  return clip;
}

// ---- runs ----------------------------------------------------------------

// The scheduler's clock, installed by main for the whole program and moved
// one camera period per frame by the runs.
zol_bench::ManualClock* g_clock = nullptr;

struct Run {
  std::vector<Mask> masks;
  int network_runs = 0;
};

// The network's foreground plane for every frame of a clip. The network is
// a pure function of the frame, so the runs below read it from here instead
// of predicting again (the engine path can be checked against the public
// entry points with --check).
using Foregrounds = std::vector<std::vector<float>>;

Foregrounds predict_clip(const Clip& clip) {
  VovadIvoro e;
  Foregrounds out;
  if (e.Create(0) != 1) return out;
  const size_t n = static_cast<size_t>(e.output_width) * e.output_height;
  Mask scratch(kPixels);
  for (const Frame& frame : clip) {
    zol::engine::FrameGeometry g;
    // Rotates the frame into work_rgb; the scheduler's verdict is ignored.
    if (zol::engine::begin_frame(e, const_cast<unsigned char*>(frame.data()), kWidth, kHeight, 0, scratch.data(), g) ==
        zol::engine::FrameStep::Refused) {
      return Foregrounds{};
    }
    zol::engine::fill_model_input(e, g);
    std::string error;
    const auto output = zol::engine::predict(e, &error);
    if (!output) return Foregrounds{};
    const float* fg = output->dataPointer() + n;
    out.emplace_back(fg, fg + n);
  }
  return out;
}

// The network outputs of a clip, stored raw for later runs with the same
// clips (--cache); an empty result when the file is missing or does not fit.
Foregrounds load_foregrounds(const std::string& path, size_t frames) {
  Foregrounds out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  std::uint64_t count = 0, n = 0;
  if (std::fread(&count, sizeof count, 1, f) == 1 && std::fread(&n, sizeof n, 1, f) == 1 && count == frames &&
      n > 0 && n < (1u << 24)) {
    for (std::uint64_t k = 0; k < count; ++k) {
      std::vector<float> fg(n);
      if (std::fread(fg.data(), sizeof(float), n, f) != n) break;
      out.push_back(std::move(fg));
    }
  }
  std::fclose(f);
  if (out.size() != frames) out.clear();
  return out;
}

void save_foregrounds(const std::string& path, const Foregrounds& fgs) {
  if (fgs.empty()) return;
  const std::string partial = path + ".partial";
  FILE* f = std::fopen(partial.c_str(), "wb");
  if (f == nullptr) return;
  const std::uint64_t count = fgs.size(), n = fgs[0].size();
  bool ok = std::fwrite(&count, sizeof count, 1, f) == 1 && std::fwrite(&n, sizeof n, 1, f) == 1;
  for (const auto& fg : fgs) ok = ok && std::fwrite(fg.data(), sizeof(float), n, f) == n;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) std::remove(partial.c_str());
}

// Network on every frame; `smooth` (may be empty) works on the blurred map
// as floats 0..1, in place, where the engine's one-euro step would.
Run every_frame(const Clip& clip, const Foregrounds& fgs,
                const std::function<void(std::vector<float>&)>& smooth) {
  VovadIvoro e;
  Run run;
  if (e.Create(0) != 1) return run;
  const size_t n = static_cast<size_t>(e.output_width) * e.output_height;
  std::vector<float> map(n);
  Mask scratch(kPixels);
  for (size_t k = 0; k < clip.size(); ++k) {
    zol::engine::FrameGeometry g;
    // Sets the letterbox geometry that the up-scaling reads.
    if (zol::engine::begin_frame(e, const_cast<unsigned char*>(clip[k].data()), kWidth, kHeight, 0, scratch.data(),
                                 g) == zol::engine::FrameStep::Refused) {
      return Run{};
    }
    zol::engine::fill_model_input(e, g);
    zol::float32_to_uint8(const_cast<float*>(fgs[k].data()), e.prob_map, static_cast<int>(n), 255.0f);
    zol_image_gaussian_blur_raw_data(e.prob_map, e.output_width, e.output_height, e.output_width, 1, e.prob_map,
                                     e.output_width, e.output_height, e.output_width, 1, 0, 3, 1.0f);
    if (smooth) {
      for (size_t i = 0; i < n; ++i) map[i] = static_cast<float>(e.prob_map[i]) / 255.0f;
      smooth(map);
      zol::float32_to_uint8(map.data(), e.prob_map, static_cast<int>(n), 255.0f);
    }
    Mask mask(kPixels);
    zol::engine::upscale_map(e, g.letterboxed, mask.data(), g.width, g.height);
    zol::apply_lut(SigmoidMap_0d6_25, mask.data(), static_cast<int>(kPixels));
    run.masks.push_back(std::move(mask));
    run.network_runs += 1;
  }
  return run;
}

Run moving_average(const Clip& clip, const Foregrounds& fgs) {
  std::vector<float> state;
  return every_frame(clip, fgs, [&state](std::vector<float>& map) {
    if (state.empty()) {
      state = map;
    } else {
      for (size_t i = 0; i < map.size(); ++i) state[i] = 0.85f * state[i] + 0.15f * map[i];
    }
    map = state;
  });
}

struct SteadyCandidate {
  float mincutoff, beta, dcutoff;
};

void use_candidate(VovadIvoro& e, const SteadyCandidate* candidate) {
  if (candidate == nullptr) return;
  e.steady_mincutoff = candidate->mincutoff;
  e.steady_beta = candidate->beta;
  e.steady_dcutoff = candidate->dcutoff;
}

// The engine's frame pipeline, stage by stage as VovadIvoro::Process runs
// it, with the stored network output in place of a prediction; under the
// camera clock. A candidate replaces the steady constants (mode 1).
Run engine_stages(const Clip& clip, const Foregrounds& fgs, double fps, int mode, const SteadyCandidate* candidate) {
  Run run;
  VovadIvoro e;
  if (e.Create(0) != 1) return run;
  e.smoothing_mode = mode;
  use_candidate(e, candidate);
  const auto period_us = static_cast<std::int64_t>(std::llround(1e6 / fps));
  for (size_t k = 0; k < clip.size(); ++k) {
    g_clock->advance_us(period_us);
    Mask mask(kPixels);
    zol::engine::FrameGeometry g;
    const auto step = zol::engine::begin_frame(e, const_cast<unsigned char*>(clip[k].data()), kWidth, kHeight, 0,
                                               mask.data(), g);
    if (step == zol::engine::FrameStep::Refused) return Run{};
    if (step == zol::engine::FrameStep::RunNetwork) {
      zol::engine::fill_model_input(e, g);
      zol::engine::finish_run(e, fgs[k].data(), g, mask.data());
      run.network_runs += 1;
    }
    run.masks.push_back(std::move(mask));
  }
  return run;
}

// The engine through the public entry points under the camera clock.
Run engine_run(const Clip& clip, double fps, int mode, const SteadyCandidate* candidate) {
  Run run;
  void* ctx = zol_create_context(0);
  if (ctx == nullptr) return run;
  if (zol_set_smoothing(ctx, mode) != 0) {
    zol_destroy_context(ctx);
    return run;
  }
  use_candidate(*static_cast<VovadIvoro*>(ctx), candidate);
  const auto period_us = static_cast<std::int64_t>(std::llround(1e6 / fps));
  for (const Frame& frame : clip) {
    g_clock->advance_us(period_us);
    Mask mask(kPixels);
    if (zol_feed_frame(ctx, const_cast<unsigned char*>(frame.data()), kWidth, kHeight, 0, mask.data()) != 0) break;
    zol_frame_info info{};
    if (zol_get_frame_info(ctx, &info) == 0 && info.ran_network) run.network_runs += 1;
    run.masks.push_back(std::move(mask));
  }
  zol_destroy_context(ctx);
  return run;
}

// ---- metrics -------------------------------------------------------------

// Pixels within kBandRadius of the edge between the person (above the
// threshold) and the background.
std::vector<unsigned char> edge_band(const Mask& truth) {
  cv::Mat fg(kHeight, kWidth, CV_8U), bg(kHeight, kWidth, CV_8U);
  for (size_t i = 0; i < kPixels; ++i) {
    fg.data[i] = truth[i] > kThreshold ? 255 : 0;
    bg.data[i] = truth[i] > kThreshold ? 0 : 255;
  }
  cv::Mat to_bg, to_fg;  // distance of each pixel to the nearest zero
  cv::distanceTransform(fg, to_bg, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  cv::distanceTransform(bg, to_fg, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  std::vector<unsigned char> band(kPixels);
  for (size_t i = 0; i < kPixels; ++i) {
    const float d = fg.data[i] ? to_bg.at<float>(static_cast<int>(i)) : to_fg.at<float>(static_cast<int>(i));
    band[i] = d <= static_cast<float>(kBandRadius) ? 1 : 0;
  }
  return band;
}

struct Metrics {
  double flicker = 0.0, lag = 0.0, runs = 0.0;
};

Metrics measure(const Run& run, const Run& raw, const std::vector<std::vector<unsigned char>>& bands) {
  Metrics m;
  const size_t frames = run.masks.size();
  if (frames == 0 || frames != raw.masks.size()) return m;
  double change = 0.0;
  std::int64_t counted = 0;
  for (size_t t = 1; t < frames; ++t) {
    const Mask& a = run.masks[t - 1];
    const Mask& b = run.masks[t];
    for (size_t i = 0; i < kPixels; ++i) {
      if (!bands[t][i]) continue;
      change += std::abs(static_cast<int>(b[i]) - static_cast<int>(a[i]));
      counted += 1;
    }
  }
  m.flicker = counted ? change / static_cast<double>(counted) : 0.0;
  double iou = 0.0;
  for (size_t t = 0; t < frames; ++t) {
    std::int64_t both = 0, either = 0;
    for (size_t i = 0; i < kPixels; ++i) {
      const bool p = run.masks[t][i] > kThreshold, q = raw.masks[t][i] > kThreshold;
      both += p && q;
      either += p || q;
    }
    iou += either ? static_cast<double>(both) / static_cast<double>(either) : 1.0;
  }
  m.lag = iou / static_cast<double>(frames);
  m.runs = static_cast<double>(run.network_runs) / static_cast<double>(frames);
  return m;
}

struct ClipSet {
  const char* name;
  Clip clip;
  Foregrounds fgs;
  Run raw;
  std::vector<std::vector<unsigned char>> bands;
};

void print_row(const char* label, const Metrics& still, const Metrics& pan) {
  std::printf("| %-28s | %7.2f | %6.3f | %5.2f | %7.2f | %6.3f | %5.2f |\n", label, still.flicker, still.lag,
              still.runs, pan.flicker, pan.lag, pan.runs);
}

// Share of the old value a step at rest keeps: 1 - factor at mincutoff.
double kept_at_rest(float mincutoff, double rate) {
  const double w = 6.283185307179586 * mincutoff;
  return 1.0 - w / (w + rate);
}

// "1,2/3/4,5" -> {{1, 2}, {3}, {4, 5}}
std::vector<std::vector<float>> parse_grid(const std::string& text) {
  std::vector<std::vector<float>> lists(1);
  std::string number;
  auto flush = [&] {
    if (!number.empty()) lists.back().push_back(std::strtof(number.c_str(), nullptr));
    number.clear();
  };
  for (char ch : text) {
    if (ch == ',') {
      flush();
    } else if (ch == '/') {
      flush();
      lists.emplace_back();
    } else {
      number += ch;
    }
  }
  flush();
  return lists;
}

bool same_masks(const Run& a, const Run& b) { return a.masks == b.masks && a.network_runs == b.network_runs; }

}  // namespace

int main(int argc, char** argv) {
  double fps = 30.0;
  int frames = 90;
  bool sweep = false, check = false;
  std::string cache;  // network outputs kept between runs of this program
  std::string grid = "0.05,0.1,0.2,0.3,0.5/0.5,1,2,5,10/1,0.3";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--fps" && i + 1 < argc) {
      fps = std::atof(argv[++i]);
    } else if (a == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (a == "--sweep") {
      sweep = true;
    } else if (a == "--grid" && i + 1 < argc) {
      // MINCUTOFFS/BETAS/DCUTOFFS, each a comma-separated list
      grid = argv[++i];
      sweep = true;
    } else if (a == "--cache" && i + 1 < argc) {
      cache = argv[++i];
    } else if (a == "--check") {
      check = true;
    } else {
      std::fprintf(stderr, "usage: %s [--fps F] [--frames N] [--sweep | --grid M,../B,../D,..] [--cache FILE] [--check]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!(fps > 0.0) || frames < 2) {
    std::fprintf(stderr, "zol_smoothing_eval: --fps must be above 0 and --frames at least 2\n");
    return 2;
  }
  zol_bench::use_build_models();
  const cv::Mat scene = load_scene();
  if (scene.empty()) {
    std::fprintf(stderr, "zol_smoothing_eval: cannot read %s/astronaut.png\n", ZOL_BENCH_SAMPLE_DIR);
    return 1;
  }
  zol_bench::ManualClock clock(1000000000000LL);
  g_clock = &clock;

  ClipSet still{"still", still_clip(scene, frames), {}, {}, {}};
  ClipSet pan{"pan", pan_clip(scene, frames), {}, {}, {}};
  for (ClipSet* c : {&still, &pan}) {
    const std::string cache_file = cache.empty() ? "" : cache + "." + c->name;
    if (!cache_file.empty()) c->fgs = load_foregrounds(cache_file, c->clip.size());
    if (c->fgs.empty()) {
      c->fgs = predict_clip(c->clip);
      if (!cache_file.empty()) save_foregrounds(cache_file, c->fgs);
    }
    if (c->fgs.size() != c->clip.size()) {
      std::fprintf(stderr, "zol_smoothing_eval: the network did not run on the %s clip\n", c->name);
      return 1;
    }
    c->raw = every_frame(c->clip, c->fgs, nullptr);
    for (const Mask& m : c->raw.masks) c->bands.push_back(edge_band(m));
  }

  if (check) {
    // The stage-by-stage runs with stored network outputs must give the
    // masks of the public entry points, which run the network themselves.
    for (const ClipSet* c : {&still, &pan}) {
      for (int mode : {0, 1}) {
        const bool same = same_masks(engine_stages(c->clip, c->fgs, fps, mode, nullptr),
                                     engine_run(c->clip, fps, mode, nullptr));
        std::printf("check %s clip, mode %d: %s\n", c->name, mode, same ? "same masks" : "MASKS DIFFER");
        if (!same) return 1;
      }
    }
  }

  std::printf("clips %d frames of %dx%d, camera %.1f frames a second\n\n", frames, kWidth, kHeight, fps);
  const char* header = "| %-28s | still flicker | still IoU | still runs | pan flicker | pan IoU | pan runs |\n";
  std::printf(header, "setting");
  std::printf("|---|---|---|---|---|---|---|\n");
  using Maker = std::function<Run(const ClipSet&)>;
  auto row = [&](const char* label, const Maker& make) {
    const Metrics a = measure(make(still), still.raw, still.bands);
    const Metrics b = measure(make(pan), pan.raw, pan.bands);
    print_row(label, a, b);
    std::fflush(stdout);
  };
  row("raw", [](const ClipSet& c) { return every_frame(c.clip, c.fgs, nullptr); });
  row("moving average 0.85/0.15", [](const ClipSet& c) { return moving_average(c.clip, c.fgs); });
  row("responsive (mode 0)", [fps](const ClipSet& c) { return engine_stages(c.clip, c.fgs, fps, 0, nullptr); });
  row("steady (mode 1)", [fps](const ClipSet& c) { return engine_stages(c.clip, c.fgs, fps, 1, nullptr); });

  if (sweep) {
    std::printf("\nsteady candidates; kept = share of the old map a run keeps at rest at %.1f runs a second\n\n",
                fps / 2.0);
    std::printf(header, "mincutoff/beta/dcutoff kept");
    std::printf("|---|---|---|---|---|---|---|\n");
    const std::vector<std::vector<float>> lists = parse_grid(grid);
    if (lists.size() != 3) {
      std::fprintf(stderr, "zol_smoothing_eval: --grid needs three lists: MINCUTOFFS/BETAS/DCUTOFFS\n");
      return 2;
    }
    for (float dcutoff : lists[2]) {
      for (float mincutoff : lists[0]) {
        for (float beta : lists[1]) {
          const SteadyCandidate cand{mincutoff, beta, dcutoff};
          char label[64];
          std::snprintf(label, sizeof label, "%.2f / %4.1f / %.2f  %.2f", mincutoff, beta, dcutoff,
                        kept_at_rest(mincutoff, fps / 2.0));
          row(label, [fps, &cand](const ClipSet& c) { return engine_stages(c.clip, c.fgs, fps, 1, &cand); });
        }
      }
    }
  }
  return 0;
}
