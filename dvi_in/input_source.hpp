#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace folvex {

// Where the input's bytes come from, chosen once when the input is opened: memory, a file read
// a block at a time, or a file mapped whole once its trailer and postamble have been checked.
// The reader sees nothing else of the input.
class InputSource {
 public:
  virtual ~InputSource() = default;

  // The length found when the input was opened: the input's length for the whole run.
  std::int64_t length() const { return length_; }
  // How much a view holds at most. Readers ask for views at multiples of it, so that a scan
  // backwards asks for each block once.
  std::size_t blockSize() const { return blockSize_; }

  // Up to blockSize() bytes from start on, as far as the input reaches now; empty when start
  // lies outside it, the read fails or lost() is set. Valid until the next call.
  virtual std::span<const std::uint8_t> view(std::int64_t start) = 0;

  // The whole input in memory, as far as it reaches now; empty while it is read in blocks.
  virtual std::span<const std::uint8_t> inMemory() const = 0;
  // Whether the bytes of a view stay where they are for as long as the source lives, so that a
  // writer may hand them to the system later instead of copying them now.
  virtual bool viewsStay() const { return !inMemory().empty(); }

  // The trailer and the postamble have passed their checks: a source that can hold the whole
  // input in memory (a mapping) takes it in now, where before a refusal it would have cost the
  // whole file's time and memory. Views asked for afterwards may be larger.
  virtual void holdWhole() {}

  // Set when bytes of the input were lost under a view still held, which then reads as zeros
  // there: the file was cut while mapped.
  virtual const std::atomic<bool>& lost() const = 0;

  // Whether the input is as it was when it was opened: the same file, length and times of its
  // last changes; false where that cannot be found out.
  virtual bool unchanged() const = 0;

  // The process ends with this run: what would only give memory back is left to the exit.
  virtual void leaveToExit() {}

 protected:
  InputSource(std::int64_t length, std::size_t blockSize)
      : blockSize_(blockSize), length_(length) {}
  std::size_t blockSize_;

 private:
  std::int64_t length_;
};

// How a file is read: the block of a read, the window onto a mapping (0 for no mapping), and
// from which length the mapping's page tables are filled in halves.
struct InputOptions {
  // Large enough that refills are rare, small enough that the buffer stays in the core's cache
  // beside the output buffer: at 256 KiB each refill copied into memory the cache had lost, and
  // a run spent twice the system time.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 16;
  // A window onto the mapping costs no copy, only a look at the file's length when it moves,
  // which finds a file that has shrunk since the last window.
  static constexpr std::size_t kMapWindow = std::size_t{1} << 22;

  // A large file's page tables are filled by two threads at once, each for half of it: on the
  // 56 MB book that takes half of the 8 ms that one call spends. Not worth a thread below this,
  // nor on one processor.
  static constexpr std::size_t kHalvesFrom = std::size_t{16} << 20;

  // The least a view holds, up to the end of the input: a walk needs the head of any command
  // (a fnt_def's, with its name lengths, is the longest) in one view.
  static constexpr std::size_t kLeastView = 64;

  std::size_t blockSize = kBlockSize;
  std::size_t mapWindow = kMapWindow;
  std::size_t halvesFrom = kHalvesFrom;
};

// The bytes given; for tests and the fuzzer.
std::unique_ptr<InputSource> memoryInput(std::vector<std::uint8_t> bytes);

// The file open on fd, which the source closes. A regular file is mapped once the reader says
// it may be (holdWhole), unless options.mapWindow is 0 or the mapping fails; anything else is
// read in blocks throughout. The file's status is noted first, before anything is read of it,
// so that whatever changes it later shows in unchanged().
std::unique_ptr<InputSource> fileInput(int fd, InputOptions options = {});

// The file of that name, opened for reading; null when it cannot be, or is a directory.
std::unique_ptr<InputSource> openFileInput(const std::string& name, InputOptions options = {});

}  // namespace folvex
