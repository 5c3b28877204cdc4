// libFuzzer entry point: one whole run of folvex per input. See case_format.hpp for the format and
// scripts/fuzz.sh for building and running it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  folvex::fuzz::runCase(std::span<const std::uint8_t>(data, size));
  return 0;
}
