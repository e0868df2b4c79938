// Fuzz target for the network loader: any bytes are either a network that
// builds or a load error with a message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ml/network.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (std::size_t(1) << 20)) return 0;  // the real networks are 250 KB
  std::string error;
  zol::ml::Network::Options options;
  options.threads = false;
  auto stored = zol::ml::Network::loadFromMemory(data, size, options, &error);
  if (!stored && error.empty()) std::abort();
  options.height = 384;
  options.width = 224;
  auto resized = zol::ml::Network::loadFromMemory(data, size, options, &error);
  if (!resized && error.empty()) std::abort();
  return 0;
}
