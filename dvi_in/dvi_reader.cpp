#include "dvi_in/dvi_reader.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "cli/report.hpp"

namespace folvex {
namespace {

// The file's length now, 0 when it cannot be found out.
std::int64_t currentLength(std::FILE* file) {
  struct stat st {};
  return fstat(fileno(file), &st) == 0 ? std::max<std::int64_t>(0, st.st_size) : 0;
}

}  // namespace

DviReader::DviReader(std::FILE* file, std::size_t blockSize, std::size_t mapWindow)
    : file_(file), blockSize_(blockSize) {
  if (fseeko(file_, 0, SEEK_END) == 0) {
    length_ = std::max<std::int64_t>(0, ftello(file_));
  }
  struct stat st {};
  if (mapWindow > 0 && length_ > 0 && fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
    mapping_.emplace(fileno(file_), static_cast<std::size_t>(length_));
    map_ = mapping_->data();
    if (map_ != nullptr) {
      blockSize_ = mapWindow;
      data_ = map_;
      return;
    }
    mapping_.reset();
  }
  storage_.resize(blockSize);
  data_ = storage_.data();
}

DviReader::DviReader(std::vector<std::uint8_t> bytes) : storage_(std::move(bytes)) {
  data_ = storage_.data();
  bufLen_ = storage_.size();
  blockSize_ = storage_.size();
  length_ = static_cast<std::int64_t>(storage_.size());
}

DviReader::DviReader(DviReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      mapping_(std::move(other.mapping_)),
      map_(std::exchange(other.map_, nullptr)),
      blockSize_(other.blockSize_),
      storage_(std::move(other.storage_)),
      data_(std::exchange(other.data_, nullptr)),
      bufStart_(other.bufStart_),
      bufLen_(std::exchange(other.bufLen_, 0)),
      pos_(other.pos_),
      length_(other.length_) {}

DviReader::~DviReader() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

void DviReader::failEof() {
  fail("! unexpected eof on DVI file");
}

void DviReader::fill(std::int64_t start) {
  if (file_ == nullptr) {
    return;  // memory: the whole input is the buffer
  }
  bufStart_ = start;
  bufLen_ = 0;
  if (start < 0 || start >= length_) {
    return;
  }
  if (map_ != nullptr) {
    if (mapping_->lost()) {
      return;
    }
    // Pages past the end of a file that has shrunk are lost to the mapping: the window ends
    // where the file ends now.
    const std::int64_t end =
        std::min({length_, currentLength(file_), start + static_cast<std::int64_t>(blockSize_)});
    data_ = map_ + start;
    bufLen_ = end > start ? static_cast<std::size_t>(end - start) : 0;
    return;
  }
  if (fseeko(file_, static_cast<off_t>(start), SEEK_SET) != 0) {
    return;
  }
  bufLen_ = std::fread(storage_.data(), 1, storage_.size(), file_);
}

int DviReader::refillAndRead() {
  if (pos_ < 0 || pos_ >= length_ || file_ == nullptr) {
    failEof();
  }
  // Aligned blocks: a scan that steps backwards refills once per block, not once per byte.
  fill(pos_ - pos_ % static_cast<std::int64_t>(blockSize_));
  const auto offset = static_cast<std::uint64_t>(pos_ - bufStart_);
  if (offset >= bufLen_) {
    failEof();  // the file shrank, or the read failed
  }
  ++pos_;
  return data_[offset];
}

int DviReader::readUnsigned2() {
  const int b1 = readByte();
  return b1 * 256 + readByte();
}

std::int32_t DviReader::readSigned4ByBytes() {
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

std::int32_t DviReader::fontDefLength(std::int64_t pos) {
  seekInput(pos + fontDefAreaLength(1));
  const int a = readByte();
  const int l = readByte();
  return folvex::fontDefLength(1, a, l);
}

std::span<const std::uint8_t> DviReader::wholeInput() const {
  if (map_ != nullptr) {
    return {map_, static_cast<std::size_t>(std::min(length_, currentLength(file_)))};
  }
  if (file_ == nullptr) {
    return storage_;
  }
  return {};
}

std::span<const std::uint8_t> DviReader::refillBuffered() {
  if (map_ != nullptr && mapping_->lost()) {
    bufLen_ = 0;  // the file shrank under the window: no read takes from it any more
    failEof();
  }
  auto offset = static_cast<std::uint64_t>(pos_ - bufStart_);
  if (offset >= bufLen_) {
    readByte();  // refills, or reports eof
    --pos_;
    offset = static_cast<std::uint64_t>(pos_ - bufStart_);
  }
  return {data_ + offset, bufLen_ - offset};
}

std::int64_t DviReader::findLast(std::span<const std::uint8_t> firsts,
                                 std::span<const std::uint8_t> rest, std::int64_t lo,
                                 std::int64_t hi) {
  if (rest.empty()) {
    return -1;
  }
  const auto m = static_cast<std::int64_t>(1 + rest.size());
  lo = std::max<std::int64_t>(lo, 0);
  hi = std::min(hi, length_ - m);
  const auto block = static_cast<std::int64_t>(blockSize_);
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
      const void* hit = memrchr(base + 1, rest[0], count);
      if (hit == nullptr) {
        break;
      }
      const auto c = static_cast<const std::uint8_t*>(hit) - 1 - base;
      if (std::find(firsts.begin(), firsts.end(), base[c]) != firsts.end() &&
          std::equal(rest.begin() + 1, rest.end(), base + c + 2)) {
        return start + c;
      }
      count = static_cast<std::size_t>(c);
    }
    hi = start - 1;
  }
  return -1;
}

}  // namespace folvex
