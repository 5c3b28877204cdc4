/*
 * Keeps one window of the input at a time and serves single bytes, numbers, spans and searches
 * from it. The window is data_ and bufLen_, with bufStart_ as its file position; fill replaces all
 * three and leaves pos_, the next byte to read, alone. Reads that move pos_ end the run through
 * failEof when bytes are missing, while viewFrom and findLast answer with an empty span or -1. As
 * any refill replaces the window, bytes needed across one must be copied first.
 */
#include "dvi_in/dvi_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cli/report.hpp"

namespace folvex {
namespace {

// The last byte c among the n at base, or null.
const std::uint8_t* lastByte(const std::uint8_t* base, std::uint8_t c, std::size_t n) {
#if FOLVEX_HAVE_MEMRCHR
  return static_cast<const std::uint8_t*>(memrchr(base, c, n));
#else
  // Starts one past the end and steps down before each look, so n of 0 gives null without reading.
  for (const std::uint8_t* p = base + n; p != base;) {
    if (*--p == c) {
      return p;
    }
  }
  return nullptr;
#endif
}

}  // namespace

// The flag's address comes from the member, as the parameter is empty after the move; source_ must
// therefore be declared before lost_.
DviReader::DviReader(std::unique_ptr<InputSource> source)
    : source_(std::move(source)), lost_(&source_->lost()) {}

DviReader::DviReader(std::vector<std::uint8_t> bytes) : DviReader(memoryInput(std::move(bytes))) {}

void DviReader::holdWhole() {
  source_->holdWhole();
  // Fetched again, so that lost_ does not depend on the flag staying the same object across
  // holdWhole.
  lost_ = &source_->lost();
}

void DviReader::checkNothingLost() const {
  if (lost_->load()) {
    failEof();
  }
}

void DviReader::checkUnchanged() const {
  if (!source_->unchanged()) {
    fail("! input file changed during the run");
  }
}

void DviReader::failEof() {
  fail("! unexpected eof on DVI file");
}

// The view may come back short or empty, so callers compare bufLen_ with what they need.
void DviReader::fill(std::int64_t start) {
  const std::span<const std::uint8_t> view = source_->view(start);
  bufStart_ = start;
  data_ = view.data();
  bufLen_ = view.size();
}

int DviReader::refillAndRead() {
  if (pos_ < 0 || pos_ >= inputLength()) {
    failEof();
  }
  // Aligned blocks: a scan that steps backwards refills once per block, not once per byte.
  fill(pos_ - pos_ % static_cast<std::int64_t>(source_->blockSize()));
  const auto offset = static_cast<std::uint64_t>(pos_ - bufStart_);
  if (offset >= bufLen_) {
    failEof();  // the file shrank, or the read failed
  }
  ++pos_;
  return data_[offset];
}

int DviReader::readUnsigned2() {
  // Read in its own statement because the operands of + have no fixed order, and the high byte
  // must come first.
  const int b1 = readByte();
  return b1 * 256 + readByte();
}

std::int32_t DviReader::readSigned4ByBytes() {
  // Unsigned, so that shifting into the top bit is well defined; FF FF FF FE becomes -2.
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    v = (v << 8) | static_cast<std::uint32_t>(readByte());
  }
  return static_cast<std::int32_t>(v);  // two's complement, as the format lays down
}

SpecialPrefix DviReader::readBytesAt(std::int64_t pos) {
  SpecialPrefix prefix;
  seekInput(pos);
  const std::span<const std::uint8_t> ahead = buffered();
  if (ahead.size() >= prefix.size()) {
    std::copy_n(ahead.begin(), prefix.size(), prefix.begin());
    skip(prefix.size());
    return prefix;
  }
  for (std::uint8_t& b : prefix) {
    b = static_cast<std::uint8_t>(readByte());
  }
  return prefix;
}

// For a definition with a one-byte font number, pos being its opcode: a and l lie at offsets 14
// and 15, and a = 0, l = 5 gives 21.
std::int32_t DviReader::fontDefLength(std::int64_t pos) {
  seekInput(pos + fontDefAreaLength(1));
  const int a = readByte();
  const int l = readByte();
  return folvex::fontDefLength(1, a, l);
}

std::span<const std::uint8_t> DviReader::refillBuffered() {
  if (lost_->load(std::memory_order_relaxed)) {
    bufLen_ = 0;  // the file shrank under the window: no read takes from it any more
    failEof();
  }
  // A position before the window wraps to a huge unsigned offset, so one comparison catches both
  // sides.
  auto offset = static_cast<std::uint64_t>(pos_ - bufStart_);
  if (offset >= bufLen_) {
    readByte();  // refills, or reports eof
    --pos_;
    offset = static_cast<std::uint64_t>(pos_ - bufStart_);
  }
  return {data_ + offset, bufLen_ - offset};
}

std::span<const std::uint8_t> DviReader::viewFrom(std::int64_t pos, std::size_t least) {
  const std::int64_t length = inputLength();
  if (pos < 0 || pos >= length || lost_->load(std::memory_order_relaxed)) {
    return {};
  }
  const auto offset = static_cast<std::uint64_t>(pos - bufStart_);
  // Near the end of the input less is enough: at 90 of 100 bytes, a least of 64 asks for 10.
  const auto wanted = static_cast<std::uint64_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(least), length - pos));
  if (offset >= bufLen_ || bufLen_ - offset < wanted) {
    fill(pos);
    if (bufLen_ == 0) {
      return {};
    }
    return {data_, bufLen_};
  }
  return {data_ + offset, bufLen_ - offset};
}

bool DviReader::sameBytes(std::int64_t a, std::int64_t b, std::uint64_t n) {
  std::uint8_t held[256];
  while (n > 0) {
    seekInput(a);
    const std::span<const std::uint8_t> first = buffered();
    const std::size_t k =
        static_cast<std::size_t>(std::min<std::uint64_t>({n, first.size(), sizeof held}));
    // Copied because the seek to b may replace the window that first points into.
    std::copy_n(first.begin(), k, held);
    seekInput(b);
    const std::span<const std::uint8_t> second = buffered();
    const std::size_t m = std::min(k, second.size());
    if (!std::equal(held, held + m, second.begin())) {
      return false;
    }
    // Advances by the shorter piece; with 256 bytes held and 100 at b, the other 156 are fetched
    // again.
    a += static_cast<std::int64_t>(m);
    b += static_cast<std::int64_t>(m);
    n -= m;
  }
  return true;
}

bool DviReader::bytesAre(std::int64_t pos, std::string_view text) {
  seekInput(pos);
  for (const char c : text) {
    if (readByte() != static_cast<unsigned char>(c)) {
      return false;
    }
  }
  return true;
}

std::int64_t DviReader::findLast(std::span<const std::uint8_t> firsts,
                                 std::span<const std::uint8_t> rest, std::int64_t lo,
                                 std::int64_t hi) {
  if (rest.empty()) {
    return -1;
  }
  const auto m = static_cast<std::int64_t>(1 + rest.size());
  lo = std::max<std::int64_t>(lo, 0);
  // The last candidate must leave room for the whole pattern: with 100 bytes and m = 5, hi is at
  // most 95.
  hi = std::min(hi, inputLength() - m);
  const auto block = static_cast<std::int64_t>(source_->blockSize());
  // With blocks of 64, hi = 95 and m = 5, the window starts at 36 and the next round has hi = 35.
  // A block must hold at least m bytes.
  while (hi >= lo) {
    // The window holds every byte of the candidates lo'..hi; consecutive windows overlap by m - 1.
    const std::int64_t start = std::max(lo, hi + m - block);
    fill(start);
    const std::uint8_t* base = data_ + (start - bufStart_);
    const auto available = static_cast<std::int64_t>(bufLen_) - (start - bufStart_);
    if (available < hi - start + m) {
      return -1;  // the file shrank under us
    }
    // Candidates are found by the first byte of rest, right after them, which is rare in most
    // files; one memrchr whatever the number of first bytes.
    auto count = static_cast<std::size_t>(hi - start + 1);
    while (count > 0) {
      const std::uint8_t* hit = lastByte(base + 1, rest[0], count);
      if (hit == nullptr) {
        break;
      }
      const auto c = hit - 1 - base;
      if (std::find(firsts.begin(), firsts.end(), base[c]) != firsts.end() &&
          std::equal(rest.begin() + 1, rest.end(), base + c + 2)) {
        return start + c;
      }
      // Candidate c has failed, so only 0 to c - 1 remain; the backward search makes the first
      // full match the last in the file.
      count = static_cast<std::size_t>(c);
    }
    hi = start - 1;
  }
  return -1;
}

}  // namespace folvex
