#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dvi_in/dvi_format.hpp"
#include "dvi_in/input_source.hpp"

namespace folvex {

// Positioned reading of the input DVI file through one large buffer, so that taking a byte is a
// compare and a load. The buffer is a view of the input source: a block read into memory, a
// window onto a mapping, or the bytes given. Every read is built on the same end-of-file test: a
// read at or past the end ends the run with "! unexpected eof on DVI file".
class DviReader {
 public:
  explicit DviReader(std::unique_ptr<InputSource> source);
  // Reads from memory: for tests and the fuzzer.
  explicit DviReader(std::vector<std::uint8_t> bytes);

  int readByte() {
    const auto offset = static_cast<std::uint64_t>(pos_ - bufStart_);
    if (offset < bufLen_) {
      ++pos_;
      return data_[offset];
    }
    return refillAndRead();
  }
  int readUnsigned2();
  std::int32_t readSigned4() {
    const auto offset = static_cast<std::uint64_t>(pos_ - bufStart_);
    if (offset < bufLen_ && bufLen_ - offset >= 4) {
      // All four in the buffer: what four readByte calls would give, without their tests.
      pos_ += 4;
      return signedQuadAt(data_ + offset);
    }
    return readSigned4ByBytes();
  }

  // A negative or too large position is accepted; the next read there reports eof.
  void seekInput(std::int64_t pos) { pos_ = pos; }
  std::int64_t position() const { return pos_; }
  std::int64_t inputLength() const { return source_->length(); }

  int byteAt(std::int64_t pos) {
    seekInput(pos);
    return readByte();
  }
  // The nine bytes from pos on, read as readByte would read them: all of them must exist.
  SpecialPrefix readBytesAt(std::int64_t pos);
  // The length of the fnt_def1 at pos, from its area and name lengths.
  std::int32_t fontDefLength(std::int64_t pos);

  // The bytes buffered from the current position on, refilled when none are: never empty, and
  // eof is reported instead. For bulk copies; advance with skip() over what was taken.
  std::span<const std::uint8_t> buffered() {
    const auto offset = static_cast<std::uint64_t>(pos_ - bufStart_);
    if (offset < bufLen_ && !lost_->load(std::memory_order_relaxed)) [[likely]] {
      return {data_ + offset, bufLen_ - offset};
    }
    return refillBuffered();
  }
  void skip(std::size_t n) { pos_ += static_cast<std::int64_t>(n); }

  // The bytes held around pos, buffered as buffered() would buffer them, and the input position
  // of the first: for walks that look at several places of the input at once.
  struct Held {
    std::int64_t start = 0;
    std::span<const std::uint8_t> bytes;
  };
  Held heldAround(std::int64_t pos) {
    seekInput(pos);
    buffered();
    return {bufStart_, {data_, bufLen_}};
  }
  // The bytes from pos on, as the input holds them now: those buffered when there are at least
  // least of them (or all up to the end), else as many as a view from pos holds. Empty where pos
  // lies outside the input or the input cannot give its bytes any more; never reports eof, so that
  // a walk that only looks at pages never stops a run. For walks that read the input a window at
  // a time.
  std::span<const std::uint8_t> viewFrom(std::int64_t pos, std::size_t least);
  // Whether the n bytes at a are those at b; whether those at pos are text. Eof where they run
  // past the input's end.
  bool sameBytes(std::int64_t a, std::int64_t b, std::uint64_t n);
  bool bytesAre(std::int64_t pos, std::string_view text);

  // The n bytes at pos, when the buffer holds them now; empty otherwise. Never reads, and does
  // not look at lost(): bytes of a cut mapping read as zeros here, so a look must be followed by
  // a read (buffered(), readByte()) before what it saw reaches the output.
  std::span<const std::uint8_t> peek(std::int64_t pos, std::size_t n) const {
    const auto offset = static_cast<std::uint64_t>(pos - bufStart_);
    if (offset < bufLen_ && bufLen_ - offset >= n) {
      return {data_ + offset, n};
    }
    return {};
  }

  // The whole input, when all of it is in memory, as far as the file reaches now; empty when
  // it is read a block at a time.
  std::span<const std::uint8_t> inMemory() const { return source_->inMemory(); }
  // Whether the bytes buffered() gives stay where they are for as long as this reader lives.
  bool viewsStay() const { return source_->viewsStay(); }
  // The trailer and postamble have passed: the source may take the whole input in now.
  void holdWhole();
  // Ends the run with the eof message when the input lost bytes under the reader at any time
  // (a mapped file cut short): what was read there may have been zeros.
  void checkNothingLost() const;
  // Ends the run when the input is not as it was when it was opened (InputSource::unchanged):
  // bytes read before a change and after it may have made an output of no state of the file.
  void checkUnchanged() const;
  // The process ends with this reader's run (InputSource::leaveToExit).
  void leaveToExit() { source_->leaveToExit(); }

  // Position of the last q in lo..hi where the byte at q is one of firsts and the bytes of rest
  // follow it, or -1; rest must not be empty. Scans backwards a buffer at a time, so a file
  // without a match costs one read of the file.
  std::int64_t findLast(std::span<const std::uint8_t> firsts, std::span<const std::uint8_t> rest,
                        std::int64_t lo, std::int64_t hi);

  // Ends the run with "! unexpected eof on DVI file".
  [[noreturn]] static void failEof();

 private:
  int refillAndRead();
  std::span<const std::uint8_t> refillBuffered();
  std::int32_t readSigned4ByBytes();
  // Makes the buffer hold the bytes from start on (as many as there are, up to its size).
  void fill(std::int64_t start);

  std::unique_ptr<InputSource> source_;
  const std::atomic<bool>* lost_;
  const std::uint8_t* data_ = nullptr;
  std::int64_t bufStart_ = 0;
  std::size_t bufLen_ = 0;
  std::int64_t pos_ = 0;
};

}  // namespace folvex
