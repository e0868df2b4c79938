// Fuzz target: the network loader on arbitrary bytes. Every input must be
// either a working network or a load error with a reason.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ml/network.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (4u << 20)) return 0;  // the real networks are 250 KB
  zol::ml::Network::Options options;
  options.threads = false;
  std::string error;
  auto network = zol::ml::Network::loadFromMemory(data, size, options, &error);
  if (!network && error.empty()) std::abort();  // a failure must say why
  return 0;
}
