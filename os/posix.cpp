// The system side of folvex on POSIX systems: Linux, macOS, the BSDs. What goes beyond POSIX is
// used where the build found it (FOLVEX_HAVE_*), with a fallback that only costs time.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#if FOLVEX_HAVE_SCHED_GETAFFINITY
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "os/files.hpp"
#include "os/mapping.hpp"
#include "os/process.hpp"
#include "os/threads.hpp"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer takes a remap for a write of the whole range, and the handler's, which swaps
// a cut file's lost pages for zero pages, then races with the other thread's reads of them: on
// the 56 MB book cut during a run with -r it said so in 13 of 30 runs. No thread of the program
// can write to the read-only mapping, so no access to it can race with another: a reader sees
// the file's bytes or zeros, one page table entry at a time, and either is harmless, since lost
// is set before the remap and the reader's next read of the input (buffered(), at the latest
// checkNothingLost() before the postamble) ends the run with eof; what the walk ahead found in
// zeros is a hint that leads to the same end. So the remap's writes are not recorded.
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#define FOLVEX_REMAP_BEGIN() AnnotateIgnoreWritesBegin(__FILE__, __LINE__)
#define FOLVEX_REMAP_END() AnnotateIgnoreWritesEnd(__FILE__, __LINE__)
#else
#define FOLVEX_REMAP_BEGIN()
#define FOLVEX_REMAP_END()
#endif

namespace folvex::os {

std::optional<int> openInput(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0) {
    return std::nullopt;
  }
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  return fd;
}

void closeFile(int fd) {
  close(fd);
}

std::int64_t lengthNow(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return -1;
  }
  if (S_ISREG(st.st_mode)) {
    return std::max<std::int64_t>(0, st.st_size);
  }
  // A device has no size of its own to tell, but may have an end to seek to.
  const off_t end = lseek(fd, 0, SEEK_END);
  return end >= 0 ? end : -1;
}

bool isRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::size_t readAt(int fd, std::uint8_t* into, std::size_t n, std::int64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got =
        pread(fd, into + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  return done;
}

FileId fileIdOf(int fd) {
  struct stat st {};
  FileId id;
  if (fd >= 0 && fstat(fd, &st) == 0) {
    id.index =
        FileId::Index{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  return id;
}

bool mayBeDiskFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) != 0 || S_ISREG(st.st_mode);
}

namespace {

std::int64_t nanoseconds(std::int64_t seconds, long fraction) {
  return seconds * 1000000000 + fraction;
}

}  // namespace

std::optional<FileStatus> statusOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return std::nullopt;
  }
  FileStatus status;
  status.id.index =
      FileId::Index{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  status.length = st.st_size;
#if FOLVEX_HAVE_STAT_MTIM
  status.modified = nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  status.changed = nanoseconds(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
#elif FOLVEX_HAVE_STAT_MTIMESPEC
  status.modified = nanoseconds(st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec);
  status.changed = nanoseconds(st.st_ctimespec.tv_sec, st.st_ctimespec.tv_nsec);
#else
  // Whole seconds: a change within the second of the one before goes unseen.
  status.modified = nanoseconds(st.st_mtime, 0);
  status.changed = nanoseconds(st.st_ctime, 0);
#endif
  return status;
}

bool canWrite(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) == 0) {
    return !S_ISDIR(st.st_mode) && access(name.c_str(), W_OK) == 0;
  }
  // A link to a file yet to be made: opening it would make the file, which a probe must not, so
  // only the real open of a final name can tell.
  if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return true;
  }
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return false;
  }
  close(fd);
  unlink(name.c_str());
  return true;
}

std::optional<OpenedOutput> openOutput(const std::string& name) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  struct stat st {};
  if (fd < 0) {
    return std::nullopt;
  }
  if (fstat(fd, &st) != 0) {
    close(fd);
    return std::nullopt;
  }
  return OpenedOutput{fd, S_ISREG(st.st_mode) ? std::max<std::int64_t>(0, st.st_size) : 0};
}

bool cutFile(int fd, std::int64_t length) {
  return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool writeAllAt(int fd, const std::uint8_t* bytes, std::size_t n, std::int64_t at) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t written =
        pwrite(fd, bytes + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::FILE* streamOver(int fd) {
  return fdopen(fd, "wb");  // "w" does not truncate what a descriptor opened
}

int binaryDescriptorOf(std::FILE* stream) {
  return stream == nullptr ? -1 : fileno(stream);
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t written = ::write(fd, bytes + done, n - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

Written writeAllGathered(int fd, std::span<Piece> pieces) {
  static_assert(sizeof(Piece) == sizeof(iovec));
  while (!pieces.empty()) {
    iovec vec[kMostPieces];
    const std::size_t n = std::min(pieces.size(), kMostPieces);
    for (std::size_t k = 0; k < n; ++k) {
      vec[k] = {const_cast<std::uint8_t*>(pieces[k].bytes), pieces[k].length};
    }
    ssize_t written = ::writev(fd, vec, static_cast<int>(n));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno == EFAULT ? Written::kBadAddress : Written::kFailed;
    }
    if (written == 0) {
      return Written::kFailed;
    }
    // Past the pieces written whole, and into the one written in part.
    while (!pieces.empty() && static_cast<std::size_t>(written) >= pieces.front().length) {
      written -= static_cast<ssize_t>(pieces.front().length);
      pieces = pieces.subspan(1);
    }
    if (written > 0) {
      pieces.front().bytes += written;
      pieces.front().length -= static_cast<std::size_t>(written);
    }
  }
  return Written::kAll;
}

std::uint8_t* hugePage(std::size_t size) {
#if FOLVEX_HAVE_MADV_HUGEPAGE
  // Only a mapping that starts at a huge page's boundary can be one.
  void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    return nullptr;
  }
  if (reinterpret_cast<std::uintptr_t>(m) % size != 0 || madvise(m, size, MADV_HUGEPAGE) != 0) {
    munmap(m, size);
    return nullptr;
  }
  return static_cast<std::uint8_t*>(m);
#else
  (void)size;
  return nullptr;
#endif
}

void releaseHugePage(std::uint8_t* page, std::size_t size) {
  munmap(page, size);
}

void reopenClosedStandardDescriptors() {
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
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void stopNow(const char* message, std::size_t length, int status) {
  [[maybe_unused]] const ssize_t written = ::write(2, message, length);
  _exit(status);
}

unsigned usableProcessors() {
#if FOLVEX_HAVE_SCHED_GETAFFINITY
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
  }
#endif
  return std::max(1U, std::thread::hardware_concurrency());
}

bool addressSpaceLeaves(std::uint64_t bytes) {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(limit.rlim_cur) < bytes) {
      return false;
    }
  }
  return true;
}

struct Thread::State {
  std::function<void()> work;
  pthread_t thread{};
  bool joinable = false;
};

namespace {

extern "C" void* runThread(void* state) {
  static_cast<Thread::State*>(state)->work();
  return nullptr;
}

}  // namespace

Thread::Thread(std::function<void()> work) : state_(std::make_unique<State>()) {
  state_->work = std::move(work);
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error == 0) {
    // Never below the system's least, which may be larger than ours.
    const long least = sysconf(_SC_THREAD_STACK_MIN);
    const std::size_t size = std::max(kStackSize, least > 0 ? static_cast<std::size_t>(least) : 0);
    pthread_attr_setstacksize(&attr, size);
    error = pthread_create(&state_->thread, &attr, runThread, state_.get());
    pthread_attr_destroy(&attr);
  }
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "thread");
  }
  state_->joinable = true;
}

Thread::~Thread() {
  join();
}

void Thread::join() {
  if (state_ && state_->joinable) {
    pthread_join(state_->thread, nullptr);
    state_->joinable = false;
  }
}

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
const std::atomic<bool> kNeverLost{false};

void onBusError(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Range& r : ranges) {
    const std::uintptr_t begin = r.begin.load(std::memory_order_relaxed);
    const std::uintptr_t end = r.end.load(std::memory_order_relaxed);
    if (begin == 0 || at < begin || at >= end) {
      continue;
    }
    // The file has lost this page: zeros in its place and in all the mapping after it. Lost is
    // set first, so that whoever reads a zero there finds it set at its next look. (mmap is a
    // plain system call, safe in a handler.)
    r.lost.store(true);
    const std::uintptr_t page = at & ~(pageSize - 1);
    FOLVEX_REMAP_BEGIN();
    const void* zeros = mmap(reinterpret_cast<void*>(page),
                             end - page,
                             PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                             -1,
                             0);
    FOLVEX_REMAP_END();
    if (zeros != MAP_FAILED) {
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

bool populatesInHalves(std::size_t length, std::size_t halvesFrom) {
#if FOLVEX_HAVE_MADV_POPULATE_READ
  return length >= halvesFrom && usableProcessors() >= 2 &&
         addressSpaceLeaves(std::uint64_t{2} * length + kHelpersHeadroom);
#else
  (void)length;
  (void)halvesFrom;
  return false;
#endif
}

void populateInHalves(std::uint8_t* m, std::size_t length) {
#if FOLVEX_HAVE_MADV_POPULATE_READ
  // Whatever fails, a page not filled in is faulted in when it is read: only the time differs.
  const std::size_t half = length / 2 / pageSize * pageSize;
  try {
    Thread second([=] { madvise(m + half, length - half, MADV_POPULATE_READ); });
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

const std::atomic<bool>& neverLost() {
  return kNeverLost;
}

FileMapping::FileMapping(int fd, std::size_t length, std::size_t halvesFrom)
    : lost_(&kNeverLost), length_(length) {
  for (int k = 0; k < kSlots && slot_ < 0; ++k) {
    bool expected = false;
    if (ranges[k].used.compare_exchange_strong(expected, true)) {
      slot_ = k;
    }
  }
  if (slot_ < 0 || length == 0) {
    return;  // too many mappings at once, or nothing to map: the caller reads this file
  }
  installHandler();
  const bool halves = populatesInHalves(length, halvesFrom);
  int flags = MAP_PRIVATE;
#if FOLVEX_HAVE_MAP_POPULATE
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
  Range& r = ranges[slot_];
  r.lost.store(false);
  lost_ = &r.lost;
  r.end.store(reinterpret_cast<std::uintptr_t>(m) + (length + pageSize - 1) / pageSize * pageSize);
  r.begin.store(reinterpret_cast<std::uintptr_t>(m));
  if (halves) {
    populateInHalves(static_cast<std::uint8_t*>(m), length);
  }
  data_ = static_cast<const std::uint8_t*>(m);
}

FileMapping::~FileMapping() {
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

}  // namespace folvex::os
