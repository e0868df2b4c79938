// Live frames on a busy machine: 1280 x 720 frames (rotation 0, the large
// network, content that moves every frame) through zol_feed_frame while
// 0, 1, 2 and 4 busy processes run beside it, for the automatic thread
// setting and for one and two fixed threads. Prints p50, p99 and the worst
// frame per case, the CPU time per frame, and the targets:
//   idle: automatic p50 within 10 % of the best fixed setting;
//   2 and 4 busy: automatic p99 within 25 % of one thread's p99;
//   no frame of the automatic setting over 100 ms.
// The busy processes are forked here and killed at the end of their level.
// Settings take turns in short rounds so that outside noise (other jobs
// on the machine) falls on all of them alike.
//
//   zol_bench_contention [--seconds S] [--rounds R] [--fps F] [--loads 0,1,2,4] [--settings 0,1,2]
// S: seconds per case (default 10); F: camera rate the frames are paced
// to, 0 for back to back (default 60). A full run takes about 2.5 minutes
// on a quiet machine.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/models.h"
#include "zol/api.h"
#include "zol/engine.h"
#include "zol/image.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kClipFrames = 24;
constexpr int kWarmupFrames = 3;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double cpu_ms() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c, d;
  in >> a >> b >> c >> d;
  return a + " " + b + " " + c + " (" + d + " running)";
}

std::vector<int> parse_list(const char* text) {
  std::vector<int> values;
  for (const char* p = text; *p;) {
    values.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return values;
}

// The person photo scaled to the frame's height over a plain backdrop, at
// a position that jumps every frame: the network runs on nearly every
// frame, the worst case for the thread choice.
std::vector<std::vector<unsigned char>> make_clip(const std::string& photo_path) {
  std::string error;
  auto photo = zol::Image::imageWithContentsOfFile(photo_path, &error);
  if (!photo) {
    std::fprintf(stderr, "zol_bench_contention: %s: %s\n", photo_path.c_str(), error.c_str());
    std::exit(1);
  }
  const int pw = photo->pixel_width(), ph = photo->pixel_height();
  std::vector<std::vector<unsigned char>> clip;
  for (int k = 0; k < kClipFrames; ++k) {
    std::vector<unsigned char> frame(std::size_t(kWidth) * kHeight * 3);
    const int x0 = 40 + (k * 173) % (kWidth - kHeight - 80);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        unsigned char* q = frame.data() + 3 * (std::size_t(y) * kWidth + x);
        const int u = x - x0;
        if (u >= 0 && u < kHeight) {
          // Nearest sample of the photo, scaled to 720 x 720.
          const unsigned char* p = photo->rgba() + 4 * (std::size_t(y * ph / kHeight) * pw + std::size_t(u * pw / kHeight));
          q[0] = p[2], q[1] = p[1], q[2] = p[0];
        } else {
          q[0] = static_cast<unsigned char>(90 + y / 12), q[1] = static_cast<unsigned char>(110 + x / 20), q[2] = 120;
        }
      }
    }
    clip.push_back(std::move(frame));
  }
  return clip;
}

std::vector<pid_t> start_busy(int count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void stop_busy(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

struct Case {
  int setting = 0;
  void* context = nullptr;
  std::vector<double> frame_ms;
  int network_runs = 0;
  int pool_runs = 0;
  double cpu = 0.0;
  double elapsed_ms = 0.0;
  std::size_t next = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, std::size_t(std::ceil(p * double(v.size()))) - 1);
  return v[i];
}

const char* setting_name(int s) {
  static std::map<int, std::string> names;
  if (!names.count(s)) names[s] = s == 0 ? "auto" : std::to_string(s) + " thr";
  return names[s].c_str();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  int rounds = 4;
  double fps = 60.0;
  std::vector<int> loads = {0, 1, 2, 4};
  std::vector<int> settings = {0, 1, 2};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (arg == "--fps") fps = std::atof(argv[i + 1]);
    else if (arg == "--loads") loads = parse_list(argv[i + 1]);
    else if (arg == "--settings") settings = parse_list(argv[i + 1]);
    else {
      std::fprintf(stderr, "zol_bench_contention: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (std::getenv("ZOL_MODEL_DIR") == nullptr) setenv("ZOL_MODEL_DIR", ZOL_BENCH_MODEL_DIR, 1);
  unsetenv("ZOL_NUM_THREADS");
  const auto clip = make_clip(std::string(ZOL_BENCH_SAMPLE_DIR) + "/astronaut.png");
  std::vector<unsigned char> frame(clip[0].size()), mask(std::size_t(kWidth) * kHeight);

  std::printf("1280x720, rotation 0, large network, %d-frame moving clip, %.0f s per case in %d rounds, %s\n",
              kClipFrames, seconds, rounds, fps > 0 ? (std::to_string(int(fps)) + " fps pacing").c_str() : "back to back");
  std::printf("%-5s %-6s %6s %5s %5s %8s %8s %8s %8s\n", "busy", "thr", "frames", "net%", "pool%", "p50 ms",
              "p99 ms", "max ms", "cpu ms");
  std::map<int, std::map<int, Case>> results;
  for (int busy : loads) {
    const std::string load_before = loadavg();
    const std::vector<pid_t> pids = start_busy(busy);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::map<int, Case>& cases = results[busy];
    for (int s : settings) {
      Case& c = cases[s];
      c.setting = s;
      c.context = zol_create_context(0);
      if (c.context == nullptr) {
        std::fprintf(stderr, "zol_bench_contention: cannot create a context\n");
        stop_busy(pids);
        return 1;
      }
      zol_set_num_threads(c.context, s);
      for (int k = 0; k < kWarmupFrames; ++k) {
        std::memcpy(frame.data(), clip[c.next++ % clip.size()].data(), frame.size());
        zol_feed_frame(c.context, frame.data(), kWidth, kHeight, 0, mask.data());
      }
    }
    const double slice_ms = seconds * 1000.0 / rounds;
    for (int r = 0; r < rounds; ++r) {
      for (int s : settings) {
        Case& c = cases[s];
        // A stalled pool can take seconds a frame: a case that has used its
        // whole share already sits out the remaining rounds.
        if (c.elapsed_ms >= seconds * 1000.0) continue;
        const double cpu_before = cpu_ms();
        const auto start = Clock::now();
        auto due = start;
        while (ms_since(start) < slice_ms) {
          if (fps > 0) {
            std::this_thread::sleep_until(due);
            due += std::chrono::microseconds(int64_t(1e6 / fps));
            if (due < Clock::now()) due = Clock::now();
          }
          std::memcpy(frame.data(), clip[c.next++ % clip.size()].data(), frame.size());
          const auto t = Clock::now();
          zol_feed_frame(c.context, frame.data(), kWidth, kHeight, 0, mask.data());
          c.frame_ms.push_back(ms_since(t));
          zol_frame_info info{};
          if (zol_get_frame_info(c.context, &info) == 0 && info.ran_network) {
            c.network_runs += 1;
            if (static_cast<VovadIvoro*>(c.context)->large_model->model->threadCount() > 1) c.pool_runs += 1;
          }
        }
        c.cpu += cpu_ms() - cpu_before;
        c.elapsed_ms += ms_since(start);
      }
    }
    stop_busy(pids);
    for (int s : settings) {
      Case& c = cases[s];
      const double n = double(std::max<std::size_t>(1, c.frame_ms.size()));
      std::printf("%-5d %-6s %6zu %5.0f %5.0f %8.2f %8.2f %8.2f %8.2f\n", busy, setting_name(s), c.frame_ms.size(),
                  100.0 * c.network_runs / n, c.network_runs ? 100.0 * c.pool_runs / c.network_runs : 0.0,
                  percentile(c.frame_ms, 0.50), percentile(c.frame_ms, 0.99),
                  *std::max_element(c.frame_ms.begin(), c.frame_ms.end()), c.cpu / n);
      zol_destroy_context(c.context);
    }
    std::printf("      load before: %s, after: %s\n", load_before.c_str(), loadavg().c_str());
    std::fflush(stdout);
  }

  // The targets, for the levels and settings that ran.
  auto has = [&](int busy, int s) { return results.count(busy) && results[busy].count(s); };
  if (has(0, 0)) {
    double best = 0.0;
    for (int s : settings) {
      if (s != 0 && (best == 0.0 || percentile(results[0][s].frame_ms, 0.5) < best)) best = percentile(results[0][s].frame_ms, 0.5);
    }
    const double a = percentile(results[0][0].frame_ms, 0.5);
    if (best > 0) std::printf("idle: auto p50 %.2f vs best fixed %.2f: %+.0f %% (target <= +10 %%)\n", a, best, 100.0 * (a / best - 1.0));
  }
  for (int busy : {2, 4}) {
    if (!has(busy, 0) || !has(busy, 1)) continue;
    const double a = percentile(results[busy][0].frame_ms, 0.99), one = percentile(results[busy][1].frame_ms, 0.99);
    std::printf("%d busy: auto p99 %.2f vs one thread %.2f: %+.0f %% (target <= +25 %%)\n", busy, a, one,
                100.0 * (a / one - 1.0));
  }
  double worst = 0.0;
  for (auto& level : results) {
    if (level.second.count(0)) worst = std::max(worst, *std::max_element(level.second[0].frame_ms.begin(), level.second[0].frame_ms.end()));
  }
  std::printf("auto worst frame over all levels: %.2f ms (target <= 100)\n", worst);
  return 0;
}
