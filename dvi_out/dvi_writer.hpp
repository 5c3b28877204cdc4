#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dvi_in/dvi_reader.hpp"

namespace folvex {

// The only path by which bytes reach the output. Positions come from our own count, never from
// the stream: the output may be a pipe.
class DviWriter {
 public:
  // A write() of 1 MiB costs less a byte than smaller ones, and the buffer is reused from the
  // cache.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  // When owned, the stream is closed by close() or, after a fatal stop, by the destructor.
  DviWriter(std::FILE* out, bool owned, std::size_t bufferSize = kBufferSize);
  // Flushes what was written so far, so that a run stopped early keeps its output.
  ~DviWriter();
  DviWriter(const DviWriter&) = delete;
  DviWriter& operator=(const DviWriter&) = delete;

  void writeByte(int value) {
    if (len_ == bufSize_) {
      flush();
    }
    buf_[len_++] = static_cast<std::uint8_t>(value);
    ++bytesWritten_;
  }
  void writePair(std::int32_t value);
  void writeQuad(std::int32_t value);
  void writeBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= bufSize_ - len_) {
      // A command or a page at a time, most often: one copy, no loop. An empty span may have no
      // data() to copy from.
      if (!bytes.empty()) {
        std::memcpy(buf_.get() + len_, bytes.data(), bytes.size());
      }
      len_ += bytes.size();
      bytesWritten_ += static_cast<std::int64_t>(bytes.size());
      return;
    }
    writeAcrossFlushes(bytes);
  }
  void writeString(std::string_view text);
  // Copies count bytes from the input's current position; nothing when count <= 0.
  void copyBytes(DviReader& in, std::int64_t count);

  void writePreamble(DviReader& in);
  void beginPage();
  void endPage();

  std::int64_t bytesWritten() const { return bytesWritten_; }
  std::int32_t lastBop() const { return lastBop_; }
  std::int32_t pagesWritten() const { return pagesWritten_; }
  // bytesWritten as a DVI pointer; an output that has outgrown 32 bits ends the run.
  std::int32_t pointerHere() const;

  // Flushes and closes the stream: 0 when every byte reached it, -1 otherwise.
  int close();

 private:
  void flush();
  void writeAcrossFlushes(std::span<const std::uint8_t> bytes);

  std::FILE* out_;
  bool owned_;
  bool closed_ = false;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t bufSize_;
  std::size_t len_ = 0;
  std::int64_t bytesWritten_ = 0;
  std::int32_t lastBop_ = -1;
  std::int32_t pagesWritten_ = 0;
};

}  // namespace folvex
