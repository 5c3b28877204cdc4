#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dvi_in/dvi_reader.hpp"
#include "os/files.hpp"

namespace folvex {

// The only path by which bytes reach the output. Positions come from our own count, never from
// the stream: the output may be a pipe.
class DviWriter {
 public:
  // A write() of 2 MiB costs less a byte than smaller ones: the page cache takes it in large
  // pieces. Only as much of the buffer as a run fills is ever touched.
  static constexpr std::size_t kBufferSize = std::size_t{2} << 20;

  // When owned, the stream is closed by close() or, after a fatal stop, by the destructor.
  DviWriter(std::FILE* out, bool owned, std::size_t bufferSize = kBufferSize);
  // Flushes what was written so far, so that a run stopped early keeps its output.
  ~DviWriter();
  DviWriter(const DviWriter&) = delete;
  DviWriter& operator=(const DviWriter&) = delete;

  // A run that expects to write kHugeWorthIt bytes or more moves its buffer to a huge page once
  // it has written kHugeAfter: each fresh small page costs a fault and a clearing, which over a
  // whole buffer of them comes to more than the one huge page, but only for an output of a few
  // hundred KiB or more. The writes stay the same.
  static constexpr std::int64_t kHugeWorthIt = std::int64_t{1} << 20;
  static constexpr std::size_t kHugeAfter = std::size_t{1} << 16;
  void expectOutput(std::int64_t bytes);

  // The stream is a regular file that still holds the length bytes it held before the run. They
  // are overwritten in place, which costs a file system less than emptying the file and filling
  // it anew, and the file is cut to the bytes written when the run ends: before the last bytes
  // reach it when closed, after what was written when stopped. Right before the first byte
  // reaches it, its last bytes are zeroed: the old trailer, so that a run killed midway leaves no
  // file that a DVI reader takes for whole. A run that stops before it writes leaves the file as
  // it was. A file that cannot be written or cut so makes the close report the failure.
  void overwriteInPlace(std::int64_t length) { oldLength_ = length; }

  void writeByte(int value) {
    if (len_ == limit_) {
      makeRoom();
    }
    buf_[len_++] = static_cast<std::uint8_t>(value);
    ++bytesWritten_;
  }
  void writePair(std::int32_t value);
  void writeQuad(std::int32_t value);
  void writeBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= limit_ - len_) {
      // A command or a page at a time, most often: one copy, no loop. An empty span may have no
      // data() to copy from.
      if (!bytes.empty()) {
        std::memcpy(buf_ + len_, bytes.data(), bytes.size());
      }
      len_ += bytes.size();
      bytesWritten_ += static_cast<std::int64_t>(bytes.size());
      return;
    }
    writeAcrossFlushes(bytes);
  }
  void writeString(std::string_view text);
  // Copies count bytes from the input's current position; nothing when count <= 0. A long run
  // of an input whose bytes stay where they are is not copied but handed to the system with the
  // next write.
  void copyBytes(DviReader& in, std::int64_t count) {
    if (count <= 0) {
      return;
    }
    if (count >= kReferenceFrom && os::kGathersWrites && in.viewsStay()) {
      reference(in, count);
      return;
    }
    // Most often a run of commands the reader's buffer holds whole.
    if (const std::span<const std::uint8_t> chunk = in.buffered();
        static_cast<std::uint64_t>(count) <= chunk.size()) [[likely]] {
      writeBytes(chunk.first(static_cast<std::size_t>(count)));
      in.skip(static_cast<std::size_t>(count));
      return;
    }
    copyAcross(in, count);
  }

  // copyBytes for a page's run of commands, most often short: a copy of fixed length, without a
  // call, whose bytes past count land in the free part of the buffer.
  void copyRun(DviReader& in, std::int64_t count) {
    if (count <= 0 || static_cast<std::uint64_t>(count) > kShortCopy ||
        limit_ - len_ < kShortCopy) {
      copyBytes(in, count);
      return;
    }
    if (const std::span<const std::uint8_t> chunk = in.buffered(); chunk.size() >= kShortCopy) {
      std::memcpy(buf_ + len_, chunk.data(), kShortCopy);
      len_ += static_cast<std::size_t>(count);
      bytesWritten_ += count;
      in.skip(static_cast<std::size_t>(count));
      return;
    }
    copyBytes(in, count);
  }

  void writePreamble(DviReader& in);
  void beginPage() {
    // Most often a page that fits, whose pointer is sure to: no flush, no failure.
    if (bytesWritten_ <= std::numeric_limits<std::int32_t>::max() && limit_ - len_ >= kBopLength)
        [[likely]] {
      const auto p = static_cast<std::int32_t>(bytesWritten_);
      putBop();
      lastBop_ = p;
      return;
    }
    beginPageWithChecks();
  }
  void endPage() {
    ++pagesWritten_;
    writeByte(op::eop);
  }

  std::int64_t bytesWritten() const { return bytesWritten_; }
  std::int32_t lastBop() const { return lastBop_; }
  std::int32_t pagesWritten() const { return pagesWritten_; }
  // bytesWritten as a DVI pointer; an output that has outgrown 32 bits ends the run.
  std::int32_t pointerHere() const;

  // Writes out the input's bytes the output refers to, which a gathered write reads only when it
  // is made: after this, nothing written reads the input any more.
  void writeInputRuns() {
    if (!pieces_.empty()) {
      flushOrFail();
    }
  }

  // Flushes and closes the stream: 0 when every byte reached it, -1 otherwise.
  int close();

 private:
  // Writes what the buffer holds and the input's bytes referenced between; a gather write that
  // finds the input's bytes gone (a mapped file cut) is noted in inputLost_.
  void flush();
  // flush, and the eof message where the input lost the bytes it was to write.
  void flushOrFail();
  void reference(DviReader& in, std::int64_t count);
  // The first bytes to reach the descriptor: what went through stdio, and the zeroed old trailer
  // of a file overwritten in place.
  void reachDescriptor(int fd);
  // A file overwritten in place loses what is left of its older bytes.
  void cutToWritten();
  // Flushes a full buffer, or takes the rest of it.
  void makeRoom();
  void moveToHugePage();
  void writeAcrossFlushes(std::span<const std::uint8_t> bytes);
  // beginPage where the bop may not fit, or the output may have outgrown its pointers.
  void beginPageWithChecks();
  // The bop of the next page, into the buffer, which has room for it.
  void putBop() {
    std::uint8_t* bop = buf_ + len_;
    std::memset(bop, 0, kBopLength);
    bop[0] = op::bop;
    putQuad(bop + bop_field::count0, pagesWritten_ + 1);
    putQuad(bop + bop_field::previous, lastBop_);
    len_ += kBopLength;
    bytesWritten_ += kBopLength;
  }
  static void putQuad(std::uint8_t* at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
  }
  void copyAcross(DviReader& in, std::int64_t count);

  static constexpr std::size_t kShortCopy = 64;
  // Shorter runs are copied: a piece more for the system costs about as much as copying them.
  static constexpr std::int64_t kReferenceFrom = 1024;

  struct Unmap {
    void operator()(std::uint8_t* p) const;
  };

  std::FILE* out_;
  bool owned_;
  bool closed_ = false;
  std::unique_ptr<std::uint8_t[]> heap_;
  std::unique_ptr<std::uint8_t, Unmap> huge_;
  std::uint8_t* buf_;  // one of the two
  std::size_t bufSize_;
  std::size_t limit_;  // bufSize_, or kHugeAfter until the buffer moves
  std::size_t len_ = 0;
  std::int64_t bytesWritten_ = 0;
  std::int32_t lastBop_ = -1;
  std::int32_t pagesWritten_ = 0;
  bool failed_ = false;        // a write to the descriptor failed: the close reports it
  bool stdioFlushed_ = false;  // the stream's own buffer, before the first write to its descriptor
  // What the next write takes, in order, where input bytes are referenced: the buffer's bytes
  // before ownFrom_ and the input's between them; then the buffer's from ownFrom_ to len_.
  std::vector<os::Piece> pieces_;
  std::size_t ownFrom_ = 0;
  std::int64_t referenced_ = 0;
  bool inputLost_ = false;
  std::int64_t oldLength_ = 0;  // see overwriteInPlace
  bool started_ = false;        // bytes have reached the descriptor
};

}  // namespace folvex
