#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "dvi_in/dvi_format.hpp"

namespace folvex {

// Positioned reading of the input DVI file through one large buffer, so that taking a byte is a
// compare and a load. Every read is built on the same end-of-file test: a read at or past the
// end ends the run with "! unexpected eof on DVI file".
class DviReader {
 public:
  // Large enough that refills are rare, small enough that the buffer stays in the core's cache
  // beside the output buffer: at 256 KiB each refill copied into memory the cache had lost, and a
  // run spent twice the system time.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 16;

  // Takes ownership of an open binary stream, read in aligned blocks of blockSize bytes.
  explicit DviReader(std::FILE* file, std::size_t blockSize = kBlockSize);
  // Reads from memory: for tests and the fuzzer.
  explicit DviReader(std::vector<std::uint8_t> bytes);
  ~DviReader();
  DviReader(const DviReader&) = delete;
  DviReader& operator=(const DviReader&) = delete;
  DviReader(DviReader&& other) noexcept;
  DviReader& operator=(DviReader&&) = delete;

  int readByte() {
    const auto offset = static_cast<std::uint64_t>(pos_ - bufStart_);
    if (offset < bufLen_) {
      ++pos_;
      return data_[offset];
    }
    return refillAndRead();
  }
  int readUnsigned2();
  std::int32_t readSigned4();

  // A negative or too large position is accepted; the next read there reports eof.
  void seekInput(std::int64_t pos) { pos_ = pos; }
  std::int64_t position() const { return pos_; }
  std::int64_t inputLength() const { return length_; }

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
  std::span<const std::uint8_t> buffered();
  void skip(std::size_t n) { pos_ += static_cast<std::int64_t>(n); }

  // Position of the last occurrence of pattern that starts at lo..hi, or -1. Scans backwards a
  // buffer at a time, so a file without a match costs one read of the file.
  std::int64_t findLast(std::span<const std::uint8_t> pattern, std::int64_t lo, std::int64_t hi);

 private:
  int refillAndRead();
  [[noreturn]] static void failEof();
  // Makes the buffer hold the bytes from start on (as many as there are, up to its size).
  void fill(std::int64_t start);

  std::FILE* file_ = nullptr;
  std::vector<std::uint8_t> storage_;
  const std::uint8_t* data_ = nullptr;
  std::int64_t bufStart_ = 0;
  std::size_t bufLen_ = 0;
  std::int64_t pos_ = 0;
  std::int64_t length_ = 0;
};

}  // namespace folvex
