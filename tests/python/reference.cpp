// The same calls as the Python binding makes, made from C++ through the
// public API, so that the binding's results and speed can be compared
// with them.
//
//   zol_python_reference mask large|small[:oriented] OUT_PREFIX FRAME,W,H,ROTATION...
//       feeds the raw B, G, R frames in order to one context (with the
//       oriented input layout after a colon); writes each
//       mask to OUT_PREFIX<i>.raw and prints "<ran_network> <frames_since_run>"
//   zol_python_reference blur W H CHANNELS STRENGTH FRAME MASK OUT
//   zol_python_reference replace W H CHANNELS FRAME MASK BACKGROUND OUT
//   zol_python_reference bench W H FRAME
//       times feed + blur (strength 0.5) of one frame on one context: for
//       each line "f N" read from standard input, N iterations, then one
//       line of seconds per iteration (so that a caller can interleave its
//       own); "b N" times the blur alone
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zol/api.h"
#include "zol/compose.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "zol_python_reference: %s\n", message.c_str());
  return 1;
}

bool read_file(const std::string& path, std::vector<unsigned char>& bytes, std::size_t expected) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return bytes.size() == expected;
}

bool write_file(const std::string& path, const unsigned char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

int run_masks(int argc, char** argv) {
  if (argc < 5) return fail("mask: large|small[:oriented] OUT_PREFIX FRAME,W,H,ROTATION...");
  const std::string model = argv[2];
  void* context = zol_create_context(model.rfind("small", 0) == 0 ? 1 : 0);
  if (context == nullptr) return fail("cannot load the model");
  if (model.find(":oriented") != std::string::npos && zol_set_input_layout(context, 1) != 0) {
    zol_destroy_context(context);
    return fail("the oriented layout was refused");
  }
  int status = 0;
  std::vector<unsigned char> frame, mask;
  for (int i = 4; i < argc && status == 0; ++i) {
    char path[4096];
    int width = 0, height = 0, rotation = 0;
    if (std::sscanf(argv[i], "%4095[^,],%d,%d,%d", path, &width, &height, &rotation) != 4 || width < 1 ||
        height < 1) {
      status = fail(std::string("bad frame argument ") + argv[i]);
      break;
    }
    if (!read_file(path, frame, static_cast<std::size_t>(width) * height * 3)) {
      status = fail(std::string("cannot read ") + path);
      break;
    }
    mask.assign(static_cast<std::size_t>(width) * height, 0);
    zol_frame_info info{};
    if (zol_feed_frame(context, frame.data(), width, height, rotation, mask.data()) != 0 ||
        zol_get_frame_info(context, &info) != 0) {
      status = fail("the library refused a frame");
      break;
    }
    std::printf("%d %d\n", info.ran_network, info.frames_since_run);
    if (!write_file(argv[3] + std::to_string(i - 4) + ".raw", mask.data(), mask.size())) status = fail("cannot write");
  }
  zol_destroy_context(context);
  return status;
}

int run_compose(int argc, char** argv, bool blur) {
  if (argc != 9) return fail(blur ? "blur: W H CHANNELS STRENGTH FRAME MASK OUT" : "replace: W H CHANNELS FRAME MASK BACKGROUND OUT");
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), channels = std::atoi(argv[4]);
  if (width < 1 || height < 1 || (channels != 3 && channels != 4)) return fail("bad size");
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::vector<unsigned char> frame, mask, background, out(pixels * channels);
  const int first = blur ? 6 : 5;
  if (!read_file(argv[first], frame, pixels * channels) || !read_file(argv[first + 1], mask, pixels)) {
    return fail("cannot read the frame or the mask");
  }
  void* compositor = zol_compositor_create();
  int status;
  if (blur) {
    status = zol_compose_blur(compositor, frame.data(), width, height, channels, width * channels, mask.data(), width,
                              static_cast<float>(std::atof(argv[5])), out.data(), width * channels);
  } else {
    if (!read_file(argv[7], background, pixels * channels)) {
      zol_compositor_destroy(compositor);
      return fail("cannot read the background");
    }
    status = zol_compose_replace(compositor, frame.data(), width, height, channels, width * channels, mask.data(),
                                 width, background.data(), width * channels, out.data(), width * channels);
  }
  zol_compositor_destroy(compositor);
  if (status != ZOL_COMPOSE_OK) return fail("the compositor refused: " + std::to_string(status));
  return write_file(argv[8], out.data(), out.size()) ? 0 : fail("cannot write");
}

int run_bench(int argc, char** argv) {
  if (argc != 5) return fail("bench: W H FRAME");
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  if (width < 1 || height < 1) return fail("bad size");
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::vector<unsigned char> frame, mask(pixels), out(pixels * 3);
  if (!read_file(argv[4], frame, pixels * 3)) return fail("cannot read the frame");
  void* context = zol_create_context(0);
  void* compositor = zol_compositor_create();
  if (context == nullptr || compositor == nullptr) return fail("cannot load the model");
  int iterations = 0;
  char what = 0;
  while (std::scanf(" %c %d", &what, &iterations) == 2 && iterations > 0) {
    for (int i = 0; i < iterations; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (what == 'f') zol_feed_frame(context, frame.data(), width, height, 0, mask.data());
      zol_compose_blur(compositor, frame.data(), width, height, 3, width * 3, mask.data(), width, 0.5f, out.data(),
                       width * 3);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::printf("%s%.9f", i ? " " : "", took.count());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  zol_compositor_destroy(compositor);
  zol_destroy_context(context);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "mask") return run_masks(argc, argv);
  if (command == "blur") return run_compose(argc, argv, true);
  if (command == "replace") return run_compose(argc, argv, false);
  if (command == "bench") return run_bench(argc, argv);
  return fail("usage: mask|blur|replace|bench ...");
}
