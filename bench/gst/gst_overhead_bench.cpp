// The zolmask element against direct library calls on the same 1280x720
// BGRx frames in the same order: the element's overhead (mapping, packing
// into B, G, R, copying the mask out, the freshness meta, the harness's
// push and pull) over the library's own work. Both paths pack the frames
// the same way, since the library reads B, G, R.
//
//   zol_bench_gst --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "gst/gstzol.h"
#include "zol/zol.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 16;

// A person who sways by a pixel a frame, back and forth: mostly quiet frames,
// as in a call.
const std::vector<std::vector<std::uint8_t>>& frames() {
  static std::vector<std::vector<std::uint8_t>> all;
  if (!all.empty()) return all;
  auto photo = zol::Image::imageWithContentsOfFile(std::string(ZOL_BENCH_SAMPLE_DIR) + "/astronaut.png");
  if (!photo) return all;
  const int pw = photo->pixel_width();
  const int ph = photo->pixel_height();
  for (int k = 0; k < kFrames; ++k) {
    const int shift = k < kFrames / 2 ? k : kFrames - k;
    std::vector<std::uint8_t> f(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int sx = std::min(pw - 1, (x + shift) * pw / (kWidth + 16));
        const int sy = y * ph / kHeight;
        const std::uint8_t* s = photo->rgba() + (static_cast<std::size_t>(sy) * pw + sx) * 4;
        std::uint8_t* d = &f[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
      }
    }
    all.push_back(std::move(f));
  }
  return all;
}

void BM_BGRx720p_library(benchmark::State& state) {
  const auto& in = frames();
  if (in.empty()) {
    state.SkipWithError("no sample photo");
    return;
  }
  void* context = zol_create_context(0);
  if (context == nullptr) {
    state.SkipWithError(zol_last_error());
    return;
  }
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(kWidth) * kHeight);
  std::size_t i = 0;
  long runs = 0;
  for (auto _ : state) {
    const std::uint8_t* s = in[i++ % in.size()].data();
    std::uint8_t* d = bgr.data();
    for (int p = 0; p < kWidth * kHeight; ++p, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
    zol_feed_frame(context, bgr.data(), kWidth, kHeight, 0, mask.data());
    zol_frame_info info{};
    zol_get_frame_info(context, &info);
    runs += info.ran_network;
    benchmark::DoNotOptimize(mask.data());
  }
  state.counters["network_share"] = static_cast<double>(runs) / static_cast<double>(state.iterations());
  zol_destroy_context(context);
}

void BM_BGRx720p_element(benchmark::State& state) {
  const auto& in = frames();
  if (in.empty()) {
    state.SkipWithError("no sample photo");
    return;
  }
  GstHarness* h = gst_harness_new_parse("zolmask");
  gst_harness_set_src_caps_str(h, "video/x-raw,format=BGRx,width=1280,height=720,framerate=30/1");
  // Buffers wrap the frames without copying, as a camera's would.
  std::size_t i = 0;
  long runs = 0;
  for (auto _ : state) {
    const auto& f = in[i++ % in.size()];
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(f.data()),
                                                    f.size(), 0, f.size(), nullptr, nullptr);
    if (gst_harness_push(h, buffer) != GST_FLOW_OK) {
      state.SkipWithError("push failed");
      break;
    }
    GstBuffer* out = gst_harness_pull(h);
    GstCustomMeta* meta = gst_buffer_get_custom_meta(out, ZOL_GST_MASK_META_NAME);
    gboolean fresh = FALSE;
    if (meta != nullptr) gst_structure_get_boolean(gst_custom_meta_get_structure(meta), "fresh", &fresh);
    runs += fresh ? 1 : 0;
    gst_buffer_unref(out);
  }
  state.counters["network_share"] = static_cast<double>(runs) / static_cast<double>(state.iterations());
  gst_harness_teardown(h);
}

BENCHMARK(BM_BGRx720p_library)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_BGRx720p_element)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "zol", "zol elements", zol_gst_register_elements,
                             "1.0", "unknown", "zol", "zol", "zol");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
