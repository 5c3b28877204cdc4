#include "dvi_in/mapped_file.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace folvex {
namespace {

// The live mappings, for the SIGBUS handler: lock-free atomics are safe to read in a handler.
struct Range {
  std::atomic<bool> used{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> lost{false};
};
constexpr int kSlots = 16;
Range ranges[kSlots];
std::uintptr_t pageSize = 4096;
struct sigaction previous {};

void onBusError(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Range& r : ranges) {
    const std::uintptr_t begin = r.begin.load(std::memory_order_relaxed);
    const std::uintptr_t end = r.end.load(std::memory_order_relaxed);
    if (begin == 0 || at < begin || at >= end) {
      continue;
    }
    // The file has lost this page: zeros in its place and in all the mapping after it. (mmap is
    // a plain system call on Linux, safe in a handler.)
    const std::uintptr_t page = at & ~(pageSize - 1);
    if (mmap(reinterpret_cast<void*>(page),
             end - page,
             PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
             -1,
             0) != MAP_FAILED) {
      r.lost.store(true, std::memory_order_relaxed);
      return;
    }
  }
  // Not a page of ours: what would have happened without this handler.
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &fallback, nullptr);  // the fault repeats on return, and ends the process
}

void installHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous);
  });
}

// A large file's page tables are filled by two threads at once, each for half of it: on the
// 56 MB book that takes half of the 8 ms that one call spends. Not worth a thread below this,
// nor on one processor.
constexpr std::size_t kLeastForHalves = std::size_t{16} << 20;

bool populatesInHalves(std::size_t length) {
#if defined(MADV_POPULATE_READ)
  cpu_set_t cpus;
  return length >= kLeastForHalves && sched_getaffinity(0, sizeof cpus, &cpus) == 0 &&
         CPU_COUNT(&cpus) >= 2;
#else
  (void)length;
  return false;
#endif
}

void populateInHalves(std::uint8_t* m, std::size_t length) {
#if defined(MADV_POPULATE_READ)
  // Whatever fails, a page not filled in is faulted in when it is read: only the time differs.
  const std::size_t half = length / 2 / pageSize * pageSize;
  try {
    std::thread second([=] { madvise(m + half, length - half, MADV_POPULATE_READ); });
    madvise(m, half, MADV_POPULATE_READ);
    second.join();
  } catch (const std::system_error&) {
    madvise(m, length, MADV_POPULATE_READ);  // no thread to be had
  }
#else
  (void)m;
  (void)length;
#endif
}

}  // namespace

MappedFile::MappedFile(int fd, std::size_t length) : length_(length) {
  for (int k = 0; k < kSlots && slot_ < 0; ++k) {
    bool expected = false;
    if (ranges[k].used.compare_exchange_strong(expected, true)) {
      slot_ = k;
    }
  }
  if (slot_ < 0) {
    return;  // too many mappings at once: the caller reads this file
  }
  installHandler();
  const bool halves = populatesInHalves(length);
  int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
  // Cheaper than a fault per page, and a run reads every page anyway.
  if (!halves) {
    flags |= MAP_POPULATE;
  }
#endif
  void* m = mmap(nullptr, length, PROT_READ, flags, fd, 0);
  if (m == MAP_FAILED) {
    ranges[slot_].used.store(false);
    slot_ = -1;
    return;
  }
  if (halves) {
    populateInHalves(static_cast<std::uint8_t*>(m), length);
  }
  data_ = static_cast<const std::uint8_t*>(m);
  Range& r = ranges[slot_];
  r.lost.store(false);
  lost_ = &r.lost;
  r.end.store(reinterpret_cast<std::uintptr_t>(m) + (length + pageSize - 1) / pageSize * pageSize);
  r.begin.store(reinterpret_cast<std::uintptr_t>(m));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      lost_(std::exchange(other.lost_, nullptr)),
      length_(other.length_),
      slot_(std::exchange(other.slot_, -1)),
      leaveToExit_(other.leaveToExit_) {}

MappedFile::~MappedFile() {
  if (slot_ < 0) {
    return;
  }
  Range& r = ranges[slot_];
  r.begin.store(0);
  r.end.store(0);
  if (data_ != nullptr && !leaveToExit_) {
    munmap(const_cast<std::uint8_t*>(data_), length_);
  }
  r.used.store(false);
}

}  // namespace folvex
