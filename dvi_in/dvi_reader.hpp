#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "dvi_in/dvi_format.hpp"
#include "dvi_in/mapped_file.hpp"

namespace folvex {

// Positioned reading of the input DVI file through one large buffer, so that taking a byte is a
// compare and a load. The buffer is a window onto a mapping of the file where the file can be
// mapped, and a block read into memory where it cannot. Every read is built on the same
// end-of-file test: a read at or past the end ends the run with "! unexpected eof on DVI file".
class DviReader {
 public:
  // Large enough that refills are rare, small enough that the buffer stays in the core's cache
  // beside the output buffer: at 256 KiB each refill copied into memory the cache had lost, and a
  // run spent twice the system time.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 16;
  // A window onto the mapping costs no copy, only an fstat when it moves, which finds a file
  // that has shrunk since the last window.
  static constexpr std::size_t kMapWindow = std::size_t{1} << 22;

  // Takes ownership of an open binary stream. A regular file is mapped and read in aligned
  // windows of mapWindow bytes; anything else, or any file when mapWindow is 0, is read in
  // aligned blocks of blockSize bytes.
  explicit DviReader(std::FILE* file, std::size_t blockSize = kBlockSize,
                     std::size_t mapWindow = kMapWindow);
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
  std::span<const std::uint8_t> buffered() {
    const auto offset = static_cast<std::uint64_t>(pos_ - bufStart_);
    if (offset < bufLen_ && (map_ == nullptr || !mapping_->lost())) [[likely]] {
      return {data_ + offset, bufLen_ - offset};
    }
    return refillBuffered();
  }
  void skip(std::size_t n) { pos_ += static_cast<std::int64_t>(n); }

  // The whole buffer and the input position of its first byte: the bytes around the current
  // position that can be looked at without a read, possibly none.
  std::span<const std::uint8_t> window() const { return {data_, bufLen_}; }
  std::int64_t windowStart() const { return bufStart_; }
  bool mapped() const { return map_ != nullptr; }
  // The process ends with this reader's run: a mapping of the input is left for the exit to take
  // down (MappedFile::leaveToExit).
  void leaveMappingToExit() {
    if (mapping_) {
      mapping_->leaveToExit();
    }
  }
  // The whole input, when all of it is in memory (mapped, or given as bytes), as far as the file
  // reaches now; empty when it is read a block at a time.
  std::span<const std::uint8_t> wholeInput() const;

  // Position of the last q in lo..hi where the byte at q is one of firsts and the bytes of rest
  // follow it, or -1; rest must not be empty. Scans backwards a buffer at a time, so a file
  // without a match costs one read of the file.
  std::int64_t findLast(std::span<const std::uint8_t> firsts, std::span<const std::uint8_t> rest,
                        std::int64_t lo, std::int64_t hi);

 private:
  int refillAndRead();
  std::span<const std::uint8_t> refillBuffered();
  std::int32_t readSigned4ByBytes();
  [[noreturn]] static void failEof();
  // Makes the buffer hold the bytes from start on (as many as there are, up to its size).
  void fill(std::int64_t start);

  std::FILE* file_ = nullptr;
  std::optional<MappedFile> mapping_;
  const std::uint8_t* map_ = nullptr;  // the whole file, when it is mapped
  std::size_t blockSize_ = 0;          // of a window or a read block
  std::vector<std::uint8_t> storage_;
  const std::uint8_t* data_ = nullptr;
  std::int64_t bufStart_ = 0;
  std::size_t bufLen_ = 0;
  std::int64_t pos_ = 0;
  std::int64_t length_ = 0;
};

}  // namespace folvex
