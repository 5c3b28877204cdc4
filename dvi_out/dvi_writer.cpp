#include "dvi_out/dvi_writer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"

namespace folvex {
DviWriter::DviWriter(std::FILE* out, bool owned, std::size_t bufferSize)
    : out_(out), owned_(owned), buf_(bufferSize) {}

DviWriter::~DviWriter() {
  if (!closed_) {
    flush();
    std::fflush(out_);
    if (owned_) {
      std::fclose(out_);
    }
  }
}

void DviWriter::flush() {
  if (len_ > 0) {
    // Individual writes are not checked: a failure shows in the final close.
    std::fwrite(buf_.data(), 1, len_, out_);
    len_ = 0;
  }
}

void DviWriter::writePair(std::int32_t value) {
  writeByte(value >> 8);
  writeByte(value);
}

void DviWriter::writeQuad(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  writeByte(static_cast<int>(v >> 24));
  writeByte(static_cast<int>((v >> 16) & 0xFF));
  writeByte(static_cast<int>((v >> 8) & 0xFF));
  writeByte(static_cast<int>(v & 0xFF));
}

void DviWriter::writeBytes(std::span<const std::uint8_t> bytes) {
  bytesWritten_ += static_cast<std::int64_t>(bytes.size());
  while (!bytes.empty()) {
    if (len_ == buf_.size()) {
      flush();
    }
    const std::size_t n = std::min(bytes.size(), buf_.size() - len_);
    std::memcpy(buf_.data() + len_, bytes.data(), n);
    len_ += n;
    bytes = bytes.subspan(n);
  }
}

void DviWriter::writeString(std::string_view text) {
  for (const char c : text) {
    writeByte(static_cast<unsigned char>(c));
  }
}

void DviWriter::copyBytes(DviReader& in, std::int64_t count) {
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

void DviWriter::beginPage() {
  const std::int32_t p = pointerHere();
  writeByte(op::bop);
  writeQuad(pagesWritten_ + 1);
  for (int k = 1; k < kBopCounts; ++k) {
    writeQuad(0);
  }
  writeQuad(lastBop_);
  lastBop_ = p;
}

void DviWriter::endPage() {
  ++pagesWritten_;
  writeByte(op::eop);
}

int DviWriter::close() {
  flush();
  closed_ = true;
  bool ok = std::fflush(out_) == 0 && std::ferror(out_) == 0;
  if (owned_) {
    ok = std::fclose(out_) == 0 && ok;
  }
  return ok ? 0 : -1;
}

}  // namespace folvex
