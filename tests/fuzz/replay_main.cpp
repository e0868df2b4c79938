// Runs a fuzz target without libFuzzer: every file named on the command
// line is fed to it as it is, then in deterministic mutations (bytes
// flipped, runs overwritten, the file cut short), so that a plain build
// exercises the target's error paths on every test run.
//
//   zol_fuzz_X [--mutations=N] FILE...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> read_file(const char* path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(const std::vector<std::uint8_t>& input) {
  // A copy of exactly the input's size, so that an overread is caught by
  // the sanitizers instead of landing in the vector's spare capacity.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[input.size() + (input.empty() ? 1 : 0)]);
  if (!input.empty()) std::memcpy(exact.get(), input.data(), input.size());
  LLVMFuzzerTestOneInput(exact.get(), input.size());
}

std::vector<std::uint8_t> mutate(const std::vector<std::uint8_t>& seed, std::mt19937& rng) {
  std::vector<std::uint8_t> out = seed;
  if (out.empty()) return out;
  switch (rng() % 4) {
    case 0:  // cut short
      out.resize(rng() % out.size());
      break;
    case 1: {  // flip a few bytes
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < flips; ++i) out[rng() % out.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      break;
    }
    case 2: {  // overwrite a run with extreme values
      const std::size_t at = rng() % out.size();
      const std::size_t len = std::min<std::size_t>(out.size() - at, 1 + rng() % 16);
      const std::uint8_t value = (rng() % 2) ? 0xFF : 0x00;
      std::memset(out.data() + at, value, len);
      break;
    }
    default: {  // random bytes in the first 64 (headers, offsets, counts)
      const std::size_t len = std::min<std::size_t>(out.size(), 64);
      for (int i = 0; i < 4; ++i) out[rng() % len] = static_cast<std::uint8_t>(rng());
      break;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int mutations = 0;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--mutations=", 12) == 0) {
      mutations = std::atoi(argv[i] + 12);
      continue;
    }
    bool ok = false;
    const std::vector<std::uint8_t> seed = read_file(argv[i], &ok);
    if (!ok) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 2;
    }
    ++files;
    run(seed);
    std::mt19937 rng(static_cast<std::uint32_t>(seed.size()) * 2654435761u + static_cast<std::uint32_t>(i));
    for (int m = 0; m < mutations; ++m) run(mutate(seed, rng));
  }
  std::printf("replay: %d file(s), %d mutation(s) each: no crash\n", files, mutations);
  return 0;
}
