/*
 * Supplies the input's bytes as views, taken from a vector or from an open file. A file is first
 * read a block at a time into one reused buffer; once holdWhole() has mapped it, views are windows
 * onto the mapping and nothing is copied. The length is fixed at opening, but mapped views also
 * ask for the file's present length, so a file that has shrunk gives shorter or empty views.
 */
#include "dvi_in/input_source.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "os/files.hpp"
#include "os/mapping.hpp"

namespace folvex {
namespace {

class MemoryInput final : public InputSource {
 public:
  // The base takes the size before bytes is moved from. An empty input still gets a block size of
  // 1, so rounding a position to a multiple of it never divides by zero.
  explicit MemoryInput(std::vector<std::uint8_t> bytes)
      : InputSource(static_cast<std::int64_t>(bytes.size()),
                    std::max<std::size_t>(bytes.size(), 1)),
        bytes_(std::move(bytes)) {}

  std::span<const std::uint8_t> view(std::int64_t start) override {
    if (start < 0 || start >= length()) {
      return {};
    }
    return std::span(bytes_).subspan(static_cast<std::size_t>(start));
  }
  std::span<const std::uint8_t> inMemory() const override { return bytes_; }
  bool viewsStay() const override { return true; }
  const std::atomic<bool>& lost() const override { return os::neverLost(); }
  bool unchanged() const override { return true; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class FileInput final : public InputSource {
 public:
  FileInput(int fd, std::optional<os::FileStatus> noted, std::int64_t length, InputOptions options)
      : InputSource(length, std::max(options.blockSize, InputOptions::kLeastView)),
        fd_(fd),
        noted_(std::move(noted)),
        mapWindow_(options.mapWindow == 0 ? 0
                                          : std::max(options.mapWindow, InputOptions::kLeastView)),
        halvesFrom_(options.halvesFrom),
        readBlock_(blockSize_),
        // Not cleared: a read fills what a view shows.
        block_(std::make_unique_for_overwrite<std::uint8_t[]>(blockSize_)) {}
  // The descriptor stays open even after mapping, since view(), inMemory() and unchanged() go on
  // querying it.
  ~FileInput() override { os::closeFile(fd_); }

  std::span<const std::uint8_t> view(std::int64_t start) override {
    if (start < 0 || start >= length()) {
      return {};
    }
    if (mapped_ != nullptr) {
      // After a loss the mapping may hold zeros in place of input, so no further view is given.
      if (mapping_->lost().load(std::memory_order_relaxed)) {
        return {};
      }
      // Pages past the end of a file that has shrunk are lost to the mapping: the window ends
      // where the file ends now.
      const std::int64_t end =
          std::min({length(), os::lengthNow(fd_), start + static_cast<std::int64_t>(blockSize_)});
      // If the file now ends before start, the difference is negative and would become a huge
      // size. With a length of 10000000 and a window of 4194304, start 8388608 gives 1611392
      // bytes.
      return {mapped_ + start, end > start ? static_cast<std::size_t>(end - start) : 0};
    }
    return {block_.get(), os::readAt(fd_, block_.get(), readBlock_, start)};
  }

  bool viewsStay() const override { return mapped_ != nullptr; }

  std::span<const std::uint8_t> inMemory() const override {
    if (mapped_ == nullptr) {
      return {};
    }
    const std::int64_t now = std::min(length(), std::max<std::int64_t>(0, os::lengthNow(fd_)));
    return {mapped_, static_cast<std::size_t>(now)};
  }

  void holdWhole() override {
    // A second call after a successful mapping does nothing.
    if (mapping_ || mapWindow_ == 0 || length() <= 0 || !os::isRegularFile(fd_)) {
      return;
    }
    mapping_.emplace(fd_, static_cast<std::size_t>(length()), halvesFrom_);
    if (mapping_->data() == nullptr) {
      mapping_.reset();
      return;
    }
    // leaveToExit() may have come before there was a mapping to tell.
    if (leaveToExit_) {
      mapping_->leaveToExit();
    }
    mapped_ = mapping_->data();
    blockSize_ = mapWindow_;
    // Whatever view the reader holds stays valid: its block is kept.
  }

  // The flag referred to changes when holdWhole() maps the file, so a reference taken earlier must
  // be fetched again.
  const std::atomic<bool>& lost() const override {
    return mapping_ ? mapping_->lost() : os::neverLost();
  }

  bool unchanged() const override {
    const std::optional<os::FileStatus> now = os::statusOf(fd_);
    return noted_ && now && *now == *noted_;
  }

  void leaveToExit() override {
    leaveToExit_ = true;
    if (mapping_) {
      mapping_->leaveToExit();
    }
  }

 private:
  int fd_;
  std::optional<os::FileStatus> noted_;
  std::size_t mapWindow_;
  std::size_t halvesFrom_;
  // The size block_ was allocated with; blockSize_ becomes the window's size on mapping.
  std::size_t readBlock_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::optional<os::FileMapping> mapping_;
  // Non-null only once mapping has succeeded; this decides how view() gets its bytes.
  const std::uint8_t* mapped_ = nullptr;
  bool leaveToExit_ = false;
};

}  // namespace

std::unique_ptr<InputSource> memoryInput(std::vector<std::uint8_t> bytes) {
  return std::make_unique<MemoryInput>(std::move(bytes));
}

std::unique_ptr<InputSource> fileInput(int fd, InputOptions options) {
  std::optional<os::FileStatus> noted = os::statusOf(fd);
  // A negative length counts as an empty input.
  const std::int64_t length = std::max<std::int64_t>(0, os::lengthNow(fd));
  return std::make_unique<FileInput>(fd, std::move(noted), length, options);
}

std::unique_ptr<InputSource> openFileInput(const std::string& name, InputOptions options) {
  const std::optional<int> fd = os::openInput(name);
  return fd ? fileInput(*fd, options) : nullptr;
}

}  // namespace folvex
