#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace folvex {

// Positioned reading of the input DVI file through one large buffer, so that taking a byte is a
// compare and a load. Every read is built on the same end-of-file test: a read at or past the
// end ends the run with "! unexpected eof on DVI file".
class DviReader {
 public:
  // Takes ownership of an open binary stream.
  explicit DviReader(std::FILE* file);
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
  // The n bytes at pos go into the first n bytes of specialPrefix.
  void readBytesAt(std::int64_t pos, int n);
  std::int32_t fontDefLength(std::int64_t pos);

  const std::array<std::uint8_t, 9>& specialPrefix() const { return specialPrefix_; }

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
  std::array<std::uint8_t, 9> specialPrefix_{};
};

}  // namespace folvex
