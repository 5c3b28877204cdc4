#pragma once

// Where a fuzzed run takes place: a temporary directory of the process's own with a few named
// files, every file-name argument confined to it, and the run's streams caught in memory or read
// from a FIFO as they are written.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace folvex::fuzz {

// The files a run may touch, all inside dir.
struct Paths {
  std::string dir;
  std::string input;     // dir/in.dvi
  std::string output;    // dir/out.dvi, a FIFO
  std::string fresh;     // dir/fresh.dvi
  std::string keep;      // dir/keep.dvi
  std::string named;     // dir/named.dvi, absent before a run
  std::string link;      // dir/link.dvi, a symbolic link to target
  std::string target;    // dir/target.dvi
  std::string dangling;  // dir/dangling.dvi, a symbolic link to made
  std::string made;      // dir/made.dvi, absent before a run
  std::string full;      // dir/full.dvi, a symbolic link to /dev/full, where every write fails
};

Paths pathsIn(const std::string& dir);

// The name the program opens for a file-name argument: ".dvi" is added unless a '.' past the
// first character follows the last '/' or ':'.
std::string withExtension(const std::string& name);

// Whether arg is an option that takes its value from the next argument.
bool takesValue(const char* arg);

// Indexes of the arguments the option parser takes for file names.
std::vector<std::size_t> fileNameArgs(const std::vector<std::string>& args);

// out.dvi, named either way.
bool isFifoName(const std::string& name, const Paths& paths);

// Where a final output name leads: the file the output must be found in after the run.
// Empty for the FIFO, full.dvi and names that are no file of the sandbox's own.
std::string fileBehind(const std::string& name, const Paths& paths);

// Keeps every file the run may open inside dir and the FIFO and full.dvi out of the input's place
// (the one would wait for a writer forever, the other never ends). A final output that would be
// written goes to the FIFO, where it is checked without filling a disk, unless it is one of the
// names kept to fuzz the other kinds of output: named.dvi, link.dvi, dangling.dvi and full.dvi.
void confine(std::vector<std::string>& args, const Paths& paths);

// The directory, made on first use and removed at exit, with out.dvi as a FIFO. lay() puts back
// before every run what a run may have changed.
struct Sandbox {
  Paths paths;
  std::string keepContents = "keep: a replaced output name must not empty this\n";
  // Longer than what most stopped runs write, so that bytes of it left behind an output show.
  std::string targetContents =
      "target: only a final output name may replace this\n" + std::string(4000, '.') + "\n";
  void lay(std::span<const std::uint8_t> input) const;
};
Sandbox& sandbox();

// The lowest file descriptor not in use: the same before and after a run that closed its files.
int lowestFreeFd();

void writeFile(const std::string& path, std::span<const std::uint8_t> bytes);
std::string readFileText(const std::string& path);

// The error stream: its beginning and its end are kept, the middle of a long progress display
// is not.
struct ErrCapture {
  std::string head;
  std::string tail;
  std::int64_t total = 0;

  static constexpr std::size_t kHead = 8192;
  static constexpr std::size_t kTail = 8192;

  // The page numbers of the progress display, "[n", in order: which input pages were copied.
  std::vector<std::int64_t> progress;
  bool inNumber = false;

  void add(const char* data, std::size_t n);
  bool complete() const { return total == static_cast<std::int64_t>(head.size()); }
};

// Takes what a run writes to an output stream, in the order written.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// Takes what a run writes, or refuses it (false): the stream then reports a failed write.
using WriteSink = std::function<bool(std::span<const std::uint8_t>)>;

// Unbuffered write-only streams into err or sink, which must outlive them; nullptr on failure.
std::FILE* openCapture(ErrCapture& err);
std::FILE* openSink(WriteSink& sink);

// Reads the FIFO at path into sink while the run writes it, on a thread of its own, until it is
// destroyed. Made before the run, so that the program's open for writing never waits.
class FifoReader {
 public:
  FifoReader(const std::string& path, ByteSink sink);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

 private:
  void loop();

  ByteSink sink_;
  int fd_ = -1;
  std::array<int, 2> wake_{-1, -1};
  std::thread thread_;
};

}  // namespace folvex::fuzz
