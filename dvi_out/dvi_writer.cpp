#include "dvi_out/dvi_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"
#include "os/files.hpp"

namespace folvex {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
static_assert(DviWriter::kBufferSize <= kHugePage, "the buffer fits the huge page it moves to");

}  // namespace

DviWriter::DviWriter(std::FILE* out, bool owned, std::size_t bufferSize)
    // Not cleared: only the pages of the buffer that a run fills are ever touched.
    : out_(out),
      owned_(owned),
      heap_(std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize)),
      buf_(heap_.get()),
      bufSize_(bufferSize),
      limit_(bufferSize) {}

DviWriter::~DviWriter() {
  if (!closed_) {
    flush();
    std::fflush(out_);
    cutToWritten();
    if (owned_) {
      std::fclose(out_);
    }
  }
}

void DviWriter::cutToWritten() {
  if (started_ && bytesWritten_ < oldLength_) {
    const int fd = os::binaryDescriptorOf(out_);
    failed_ = fd < 0 || !os::cutFile(fd, bytesWritten_) || failed_;
  }
}

void DviWriter::Unmap::operator()(std::uint8_t* p) const {
  os::releaseHugePage(p, kHugePage);
}

void DviWriter::expectOutput(std::int64_t bytes) {
  if (bytes >= kHugeWorthIt && bufSize_ > 2 * kHugeAfter && bufSize_ <= kHugePage &&
      len_ < kHugeAfter && !huge_) {
    limit_ = kHugeAfter;
  }
}

void DviWriter::makeRoom() {
  if (!pieces_.empty()) {
    flushOrFail();  // the pieces point into the buffer, which is about to be reused or moved
    return;
  }
  if (limit_ < bufSize_) {
    // Where the buffer would have been flushed stays where it is.
    limit_ = bufSize_;
    moveToHugePage();
    return;
  }
  flush();
}

void DviWriter::moveToHugePage() {
  // Without huge pages the buffer stays where it is.
  std::unique_ptr<std::uint8_t, Unmap> huge(os::hugePage(kHugePage));
  if (!huge) {
    return;
  }
  std::memcpy(huge.get(), buf_, len_);
  huge_ = std::move(huge);
  buf_ = huge_.get();
  heap_.reset();
}

void DviWriter::flush() {
  if (len_ == 0 && pieces_.empty()) {
    return;
  }
  if (ownFrom_ < len_ && !pieces_.empty()) {
    pieces_.push_back({buf_ + ownFrom_, len_ - ownFrom_});
  }
  // Straight to the descriptor: stdio would pass on a whole buffer as a write of the multiples
  // of its own block size and a small one for the rest, which costs a call, and the page cache
  // takes a 2 MiB write at a 2 MiB boundary in larger pieces than a write just off it.
  const int fd = os::binaryDescriptorOf(out_);
  if (fd < 0) {
    // A stream without a descriptor.
    if (pieces_.empty()) {
      std::fwrite(buf_, 1, len_, out_);
    }
    for (const os::Piece& p : pieces_) {
      std::fwrite(p.bytes, 1, p.length, out_);
    }
  } else if (!failed_) {
    reachDescriptor(fd);
    // Not reported here: the close says that not every byte got through.
    if (!failed_) {
      started_ = true;
      if (pieces_.empty()) {
        failed_ = !os::writeAll(fd, buf_, len_);
      } else {
        const os::Written w = os::writeAllGathered(fd, pieces_);
        failed_ = w != os::Written::kAll;
        inputLost_ = w == os::Written::kBadAddress;
      }
    }
  }
  pieces_.clear();
  ownFrom_ = 0;
  referenced_ = 0;
  len_ = 0;
}

void DviWriter::reachDescriptor(int fd) {
  if (stdioFlushed_) {
    return;
  }
  // Whatever went through stdio first stays first.
  failed_ = std::fflush(out_) != 0;
  stdioFlushed_ = true;
  if (oldLength_ > 0 && !failed_) {
    // The old trailer's fill bytes and identifier lie in the last eight bytes.
    constexpr std::size_t kTrailerZone = 16;
    static constexpr std::uint8_t kZeros[kTrailerZone] = {};
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(oldLength_, static_cast<std::int64_t>(kTrailerZone)));
    failed_ = !os::writeAllAt(fd, kZeros, n, oldLength_ - static_cast<std::int64_t>(n));
  }
}

void DviWriter::flushOrFail() {
  flush();
  if (inputLost_) {
    DviReader::failEof();
  }
}

void DviWriter::reference(DviReader& in, std::int64_t count) {
  while (count > 0) {
    // Whatever exists is written before a cut-off input reports eof, as a byte loop would.
    const std::span<const std::uint8_t> chunk = in.buffered();
    const auto n =
        static_cast<std::size_t>(std::min(count, static_cast<std::int64_t>(chunk.size())));
    if (ownFrom_ < len_) {
      pieces_.push_back({buf_ + ownFrom_, len_ - ownFrom_});
      ownFrom_ = len_;
    }
    pieces_.push_back({chunk.data(), n});
    in.skip(n);
    count -= static_cast<std::int64_t>(n);
    bytesWritten_ += static_cast<std::int64_t>(n);
    referenced_ += static_cast<std::int64_t>(n);
    // Writes as large as the buffer's, and never more pieces than one call takes.
    if (pieces_.size() + 2 >= os::kMostPieces ||
        referenced_ >= static_cast<std::int64_t>(bufSize_)) {
      flushOrFail();
    }
  }
}

void DviWriter::writePair(std::int32_t value) {
  writeByte(value >> 8);
  writeByte(value);
}

void DviWriter::writeQuad(std::int32_t value) {
  std::uint8_t bytes[4];
  putQuad(bytes, value);
  writeBytes(bytes);
}

void DviWriter::writeAcrossFlushes(std::span<const std::uint8_t> bytes) {
  bytesWritten_ += static_cast<std::int64_t>(bytes.size());
  while (!bytes.empty()) {
    if (len_ == limit_) {
      makeRoom();
    }
    const std::size_t n = std::min(bytes.size(), limit_ - len_);
    std::memcpy(buf_ + len_, bytes.data(), n);
    len_ += n;
    bytes = bytes.subspan(n);
  }
}

void DviWriter::writeString(std::string_view text) {
  for (const char c : text) {
    writeByte(static_cast<unsigned char>(c));
  }
}

void DviWriter::copyAcross(DviReader& in, std::int64_t count) {
  while (count > 0) {
    // Whatever exists is written before a cut-off input reports eof, as a byte loop would.
    std::span<const std::uint8_t> chunk = in.buffered();
    chunk = chunk.first(
        static_cast<std::size_t>(std::min(count, static_cast<std::int64_t>(chunk.size()))));
    writeBytes(chunk);
    in.skip(chunk.size());
    count -= static_cast<std::int64_t>(chunk.size());
  }
}

void DviWriter::writePreamble(DviReader& in) {
  in.seekInput(0);
  copyBytes(in, pre_field::commentLength);
  writeString("\rfolvex output");
}

std::int32_t DviWriter::pointerHere() const {
  if (bytesWritten_ > std::numeric_limits<std::int32_t>::max()) {
    fail("! output too large for DVI pointers");
  }
  return static_cast<std::int32_t>(bytesWritten_);
}

void DviWriter::beginPageWithChecks() {
  const std::int32_t p = pointerHere();
  if (limit_ - len_ < kBopLength) {
    makeRoom();
  }
  if (limit_ - len_ < kBopLength) {
    std::uint8_t bop[kBopLength] = {op::bop};  // a buffer smaller than a bop: as any other bytes
    putQuad(bop + bop_field::count0, pagesWritten_ + 1);
    putQuad(bop + bop_field::previous, lastBop_);
    writeBytes(bop);
  } else {
    putBop();
  }
  lastBop_ = p;
}

int DviWriter::close() {
  // A file overwritten in place is cut before the last bytes reach it: killed between that write
  // and the cut, a run would leave its whole output with older pages behind it, which a reader
  // that searches back for the trailer takes for the output.
  if (const int fd = os::binaryDescriptorOf(out_); fd >= 0 && bytesWritten_ > 0 && !failed_) {
    reachDescriptor(fd);
    if (!failed_) {
      started_ = true;
    }
  }
  cutToWritten();
  flushOrFail();
  closed_ = true;
  bool ok = std::fflush(out_) == 0 && std::ferror(out_) == 0 && !failed_;
  if (owned_) {
    ok = std::fclose(out_) == 0 && ok;
  }
  return ok ? 0 : -1;
}

}  // namespace folvex
