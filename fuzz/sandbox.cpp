/*
 * Keeps a fuzzed run inside one private temporary directory and gathers what it writes. sandbox()
 * builds the directory once per process, with its FIFO and links, and arranges its removal at exit
 * and on abort. confine() then bends the file names in the arguments to paths inside it, and lay()
 * has to restore the plain files before each run, since the previous one may have changed them.
 * Error text reaches an ErrCapture through a cookie stream, while output sent to the FIFO is
 * passed on by FifoReader's own thread. Setup failures here abort instead of being reported to the
 * caller.
 */
#include "fuzz/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace folvex::fuzz {
namespace {

// A TMPDIR that is set but empty counts as unset. The value is not checked here; an unusable one
// shows up when mkdtemp fails in sandbox().
std::string chooseTempRoot() {
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') {
    return t;
  }
  struct stat st {};
  return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
}

// Null until the first sandbox() call has finished building.
Sandbox* sandboxInstance = nullptr;

void removeTempDir() {
  if (sandboxInstance != nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(sandboxInstance->paths.dir, ignored);
  }
}

constexpr std::string_view kDirPrefix = "folvex-fuzz-";

// Folders of earlier harness processes that ended without their exit handlers: a check that
// aborted, a sanitizer's report, libFuzzer's stop after a crash, a kill. Each name carries its
// process's id, and a folder whose process is gone is removed.
void removeOrphans(const std::string& root) {
  // With an error code passed in, a root that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(root, failed)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kDirPrefix, 0) != 0) {
      continue;
    }
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + kDirPrefix.size(), &end, 10);
    // For "folvex-fuzz-4711-Ab12Cd", strtol reads 4711 and stops at the dash. Signal 0 only asks
    // whether the process exists, and only ESRCH proves it gone: EPERM means it is alive under
    // another user, so its folder must stay.
    if (pid <= 0 || *end != '-' || pid == getpid() ||
        !(kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      continue;
    }
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// The sandbox's own files, as plain strings for the abort handler, which may not allocate.
std::vector<std::string> abortNames;
struct sigaction previousAbort {};

// An aborted check takes its folder along, as far as unlink and rmdir can in a signal handler:
// a file a run left under another name keeps it until the next harness's sweep.
void onAbort(int sig) {
  // Entry 0 is the directory itself. It goes last, because rmdir only removes an empty one.
  for (std::size_t k = 1; k < abortNames.size(); ++k) {
    unlink(abortNames[k].c_str());
  }
  if (!abortNames.empty()) {
    rmdir(abortNames[0].c_str());
  }
  // With the earlier action back in place, the raised signal gets the treatment it would have had
  // without this handler. SIGABRT is blocked while the handler runs, so it is delivered on return.
  sigaction(SIGABRT, &previousAbort, nullptr);
  raise(sig);
}

void removeOnAbort(const Paths& p) {
  // Filled before the handler is installed, with the directory first, as onAbort expects.
  abortNames = {p.dir,
                p.input,
                p.output,
                p.fresh,
                p.keep,
                p.named,
                p.link,
                p.target,
                p.dangling,
                p.made,
                p.full};
  struct sigaction action {};
  action.sa_handler = onAbort;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, &previousAbort);
}

// Reports every byte as taken, so a run never sees its error stream fail.
ssize_t writeErr(void* cookie, const char* data, std::size_t n) {
  static_cast<ErrCapture*>(cookie)->add(data, n);
  return static_cast<ssize_t>(n);
}

ssize_t writeSink(void* cookie, const char* data, std::size_t n) {
  const bool taken =
      (*static_cast<WriteSink*>(cookie))(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
  return taken ? static_cast<ssize_t>(n) : -1;
}

std::FILE* openCookie(void* cookie, cookie_write_function_t* write) {
  cookie_io_functions_t io{};
  io.write = write;
  std::FILE* f = fopencookie(cookie, "w", io);
  if (f != nullptr) {
    // Unbuffered, so text reaches the callback as it is written and none waits in the stream for a
    // flush.
    setvbuf(f, nullptr, _IONBF, 0);
  }
  return f;
}

}  // namespace

Paths pathsIn(const std::string& dir) {
  return Paths{dir,
               dir + "/in.dvi",
               dir + "/out.dvi",
               dir + "/fresh.dvi",
               dir + "/keep.dvi",
               dir + "/named.dvi",
               dir + "/link.dvi",
               dir + "/target.dvi",
               dir + "/dangling.dvi",
               dir + "/made.dvi",
               dir + "/full.dvi"};
}

// Only a dot after the last slash or colon marks an extension, and not one that opens the whole
// name: "a.b/c" becomes "a.b/c.dvi", ".x" becomes ".x.dvi", and "a/.x" stays as it is.
std::string withExtension(const std::string& name) {
  const std::size_t cut = name.find_last_of("/:");
  const std::size_t dot = name.rfind('.');
  const bool marked =
      dot != std::string::npos && dot != 0 && (cut == std::string::npos || dot > cut);
  return marked ? name : name + ".dvi";
}

bool takesValue(const char* arg) {
  // The first test is needed because strchr also finds the terminating null, so a lone "-" would
  // match. "-f" takes the next argument, "-f3" does not.
  return arg[1] != '\0' && std::strchr("filmnx", arg[1]) != nullptr && arg[2] == '\0';
}

// Returns positions, not strings, so that confine() can rewrite the arguments in place. {"-f",
// "3", "a"} gives {2}: the 3 is skipped as a value. An empty argument counts as a name.
std::vector<std::size_t> fileNameArgs(const std::vector<std::string>& args) {
  std::vector<std::size_t> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char* arg = args[i].c_str();
    if (arg[0] != '-') {
      names.push_back(i);
    } else if (takesValue(arg) && i + 1 < args.size()) {
      ++i;
    }
  }
  return names;
}

bool isFifoName(const std::string& name, const Paths& paths) {
  return name == paths.output || name == paths.dir + "/out";
}

// Matches full names only and follows the two links to their targets. Empty means that no file is
// tracked for this name, and confine() then sends such an output to the FIFO.
std::string fileBehind(const std::string& name, const Paths& paths) {
  if (name == paths.named) {
    return paths.named;
  }
  if (name == paths.link) {
    return paths.target;
  }
  if (name == paths.dangling) {
    return paths.made;
  }
  return "";
}

void confine(std::vector<std::string>& args, const Paths& paths) {
  const std::vector<std::size_t> names = fileNameArgs(args);
  for (std::size_t n = 0; n < names.size(); ++n) {
    std::string& name = args[names[n]];
    // A single name is the input, so it is never treated as the output.
    const bool last = n > 0 && n + 1 == names.size();
    // A name outside the directory, or one that could climb out of it, becomes a single file name
    // inside: "../a" turns into ".._a".
    if (name.rfind(paths.dir + "/", 0) != 0 || name.find("/..") != std::string::npos) {
      std::string flat = name;
      for (char& c : flat) {
        c = c == '/' ? '_' : c;
      }
      // An empty name is the file ".dvi", not the directory that dir + "/" would name.
      name = paths.dir + "/" + (flat.empty() ? ".dvi" : flat);
    }
    if (n == 0 && (isFifoName(name, paths) || withExtension(name) == paths.full)) {
      name = paths.input;  // neither has an end to read to
    }
    // The first name was already rewritten in the first round, so this compares final paths.
    // Extensions are added on both sides, which makes "in" and "in.dvi" the same file.
    const bool failsToOpen = name == paths.dir + "/none/out.dvi" || name == paths.dir + "/." ||
                             withExtension(name) == withExtension(args[names.front()]);
    if (last && !failsToOpen && !isFifoName(name, paths) && name != paths.full &&
        fileBehind(name, paths).empty()) {
      name = paths.output;  // also fresh.dvi and keep.dvi: only a replaced name is checked there
    }
  }
}

Sandbox& sandbox() {
  static Sandbox box = [] {
    Sandbox made;
    const std::string root = chooseTempRoot();
    removeOrphans(root);
    // removeOrphans() in a later process reads the id back from this name, so the two must agree
    // on its form.
    std::string templ = root + "/" + std::string(kDirPrefix) + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("fuzz harness: mkdtemp");
      std::abort();
    }
    made.paths = pathsIn(templ);
    // The relative link targets resolve inside the directory. made.dvi is not created, which
    // leaves its link dangling.
    if (mkfifo(made.paths.output.c_str(), 0644) != 0 ||
        symlink("target.dvi", made.paths.link.c_str()) != 0 ||
        symlink("made.dvi", made.paths.dangling.c_str()) != 0 ||
        symlink("/dev/full", made.paths.full.c_str()) != 0) {
      std::perror("fuzz harness: FIFO and links");
      std::abort();
    }
    removeOnAbort(made.paths);
    return made;
  }();
  if (sandboxInstance == nullptr) {
    sandboxInstance = &box;
    // Registered after box is constructed, so at exit it runs before box is destroyed and can
    // still read its paths.
    std::atexit(removeTempDir);
  }
  return box;
}

void Sandbox::lay(std::span<const std::uint8_t> input) const {
  const auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  writeFile(paths.input, input);
  writeFile(paths.keep, bytes(keepContents));
  writeFile(paths.target, bytes(targetContents));
  // These three must not exist when a run starts; unlink failing because one is already absent is
  // fine.
  unlink(paths.fresh.c_str());
  unlink(paths.named.c_str());
  unlink(paths.made.c_str());
}

int lowestFreeFd() {
  // dup takes the lowest free number, so a descriptor leaked between two calls makes the second
  // result higher.
  const int fd = dup(0);
  if (fd >= 0) {
    close(fd);
  }
  return fd;
}

void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      close(fd) != 0) {
    std::perror(("fuzz harness: " + path).c_str());
    std::abort();
  }
}

// A missing file reads as empty, so callers that care about the difference must test for
// existence.
std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ErrCapture::add(const char* data, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const char ch = data[k];
    // inNumber lives across calls, so "[1" followed by "2]" still gives page 12. The cap keeps a
    // long run of digits from overflowing.
    if (inNumber && ch >= '0' && ch <= '9') {
      progress.back() = std::min<std::int64_t>(progress.back() * 10 + (ch - '0'), 1 << 30);
    } else {
      inNumber = ch == '[';
      if (inNumber) {
        progress.push_back(0);
      }
    }
  }
  total += static_cast<std::int64_t>(n);
  if (head.size() < kHead) {
    head.append(data, std::min(n, kHead - head.size()));
  }
  tail.append(data, n);
  // Trimming only past eight times kTail avoids an erase on each write; tail may therefore hold
  // more than kTail bytes.
  if (tail.size() > 8 * kTail) {
    tail.erase(0, tail.size() - kTail);
  }
}

std::FILE* openCapture(ErrCapture& err) {
  return openCookie(&err, writeErr);
}

std::FILE* openSink(WriteSink& sink) {
  return openCookie(&sink, writeSink);
}

FifoReader::FifoReader(const std::string& path, ByteSink sink) : sink_(std::move(sink)) {
  // Without O_NONBLOCK this open would wait for a writer.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0 || pipe2(wake_.data(), O_CLOEXEC) != 0) {
    std::perror("fuzz harness: FIFO");
    std::abort();
  }
  thread_ = std::thread([this] { loop(); });
}

// The run must have closed its end by now. Joining before closing matters twice: the loop still
// uses these descriptors, and the sink has received everything once the join returns.
FifoReader::~FifoReader() {
  const char c = 0;
  if (write(wake_[1], &c, 1) != 1) {
    std::abort();
  }
  thread_.join();
  close(fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void FifoReader::loop() {
  std::vector<std::uint8_t> buf(std::size_t{1} << 16);
  const auto take = [&](ssize_t n) { sink_(std::span(buf).first(static_cast<std::size_t>(n))); };
  // Before a writer has come, a FIFO polls as idle; after it has gone, as hung up. A read
  // cannot tell the two apart: both return 0.
  bool writerGone = false;
  for (;;) {
    // poll ignores a negative descriptor. A hung-up FIFO left in the set would make every poll
    // return at once and spin the loop.
    std::array<pollfd, 2> fds{{{wake_[0], POLLIN, 0}, {writerGone ? -1 : fd_, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      continue;
    }
    // Data comes before the hang-up and the wake-up, so bytes left by a departed writer are read
    // first.
    if ((fds[1].revents & POLLIN) != 0) {
      const ssize_t n = read(fd_, buf.data(), buf.size());
      if (n > 0) {
        take(n);
      }
      continue;
    }
    if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) {
      writerGone = true;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      // The run is over, so its writer has closed: what is left is in the pipe.
      for (;;) {
        const ssize_t n = read(fd_, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
          return;
        }
        take(n);
      }
    }
  }
}

}  // namespace folvex::fuzz
