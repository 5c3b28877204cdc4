#include "cli/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

namespace folvex {
namespace {

[[noreturn]] void stopWithoutMemory() {
  if (std::current_exception() != nullptr) {
    std::abort();  // an exception nothing caught: a fault of ours, not of the surroundings
  }
  // Neither the streams nor the heap can be relied on here.
  static constexpr char kMessage[] = "! out of memory\n";
  [[maybe_unused]] const ssize_t written = write(2, kMessage, sizeof kMessage - 1);
  _exit(1);
}

}  // namespace

void prepareProcess() {
  // In order, so that each open takes the lowest free descriptor, which is the one it fills.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  std::set_terminate(stopWithoutMemory);
}

}  // namespace folvex
