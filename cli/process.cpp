#include "cli/process.hpp"

#include <cstdlib>
#include <exception>

#include "os/process.hpp"

namespace folvex {
namespace {

[[noreturn]] void stopWithoutMemory() {
  if (std::current_exception() != nullptr) {
    std::abort();  // an exception nothing caught: a fault of ours, not of the surroundings
  }
  // Neither the streams nor the heap can be relied on here.
  static constexpr char kMessage[] = "! out of memory\n";
  os::stopNow(kMessage, sizeof kMessage - 1, 1);
}

}  // namespace

void prepareProcess() {
  os::reopenClosedStandardDescriptors();
  std::set_terminate(stopWithoutMemory);
}

}  // namespace folvex
