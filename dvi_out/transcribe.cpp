#include "dvi_out/transcribe.hpp"

#include <bit>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"

namespace folvex {
namespace {

constexpr int kProgressWidth = 76;

int decimalDigits(std::int64_t n) {
  int w = 1;
  while (n >= 10) {
    n /= 10;
    ++w;
  }
  return w;
}

// Bit k set when byte k of the 64 at bytes has its top bit set: the commands other than
// set_char, and parameter bytes, which the walk below steps over.
std::uint64_t highMask(const std::uint8_t* bytes) {
#if defined(__SSE2__)
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v)))
            << (16 * k);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    mask |= static_cast<std::uint64_t>(bytes[k] >> 7) << k;
  }
  return mask;
#endif
}

// How many leading bytes of ahead are whole commands that copy across unchanged. Set_char
// commands (bytes below 128, one byte each) are most of a page; with the top bits of 64 bytes in
// one mask, passing them costs one count of trailing zeros per other command. Lengths for the
// block are looked up first: finding each command from the one before is a chain of dependent
// loads, and this takes two of them off it.
std::size_t plainRun(std::span<const std::uint8_t> ahead,
                     const std::array<std::uint8_t, 256>& length) {
  constexpr std::size_t kLongest = 9;  // set_rule and put_rule
  const std::uint8_t* bytes = ahead.data();
  const std::size_t size = ahead.size();
  std::size_t block = 0;
  unsigned at = 0;  // where in this block the commands resume; below 64 + kLongest
  // Every command starting in a block ends within ahead, so none straddles its end here.
  while (block + 64 + kLongest - 1 <= size) {
    const std::uint64_t mask = highMask(bytes + block);
    std::array<std::uint8_t, 64> lengths;
    for (std::uint64_t bits = mask; bits != 0; bits &= bits - 1) {
      const auto k = static_cast<unsigned>(std::countr_zero(bits));
      lengths[k] = length[bytes[block + k]];
    }
    while (at < 64) {
      const std::uint64_t rest = mask >> at;
      if (rest == 0) {
        at = 64;
        break;
      }
      at += static_cast<unsigned>(std::countr_zero(rest));
      const unsigned n = lengths[at];
      if (n == 0) {
        return block + at;
      }
      at += n;
    }
    block += 64;
    at -= 64;
  }
  std::size_t run = block + at;
  while (run < size) {
    const std::size_t n = length[bytes[run]];
    if (n == 0 || run + n > size) {
      break;
    }
    run += n;
  }
  return run;
}

}  // namespace

PageCopier::PageCopier(DviReader& in, DviWriter& out, const InputStructure& input,
                       FontDefinitions& fonts, bool quiet, std::FILE* err)
    : in_(in), out_(out), input_(input), fonts_(fonts), quiet_(quiet), err_(err) {
  for (std::size_t c = 0; c < plainLength_.size(); ++c) {
    plainLength_[c] = static_cast<std::uint8_t>(commandLength[c]);
  }
}

void PageCopier::selectFont(int font) {
  if (!fonts_.written(font)) {
    fonts_.copyFontDef(out_, font);
    fonts_.markWritten(font);
    if (font <= kLastNumberedFont) {
      plainLength_[static_cast<std::size_t>(op::fnt_num_0 + font)] = 1;
    }
  }
  if (font <= kLastNumberedFont) {
    out_.writeByte(op::fnt_num_0 + font);
  } else {
    out_.writeByte(op::fnt1);
    out_.writeByte(font);
  }
}

void PageCopier::copySpecial(std::int64_t start, int cmd, std::int32_t index) {
  const int k = cmd - op::xxx1 + 1;
  // Unsigned, so that a length with its top bit set cannot turn into a step backwards.
  std::uint64_t length = 0;
  for (int i = 0; i < k; ++i) {
    length = length * 256 + static_cast<std::uint64_t>(in_.readByte());
  }
  const std::int64_t total = 1 + k + static_cast<std::int64_t>(length);
  // Read whatever the length: a shorter text is compared together with the bytes behind it.
  const SpecialPrefix prefix = in_.readBytesAt(start + 1 + k);
  if (index != 0 || !input_.landscapePos || !isLandscape(prefix)) {
    in_.seekInput(start);
    out_.copyBytes(in_, total);
  }
  in_.seekInput(start + total);
}

void PageCopier::showProgressStart(std::int32_t index) {
  const std::int64_t n = std::int64_t{index} + 1;
  const int w = decimalDigits(n);
  if (progressColumn_ + w > kProgressWidth) {
    std::fputs("\n", err_);
    progressColumn_ = 0;
  }
  progressColumn_ += w + 1;
  std::fprintf(err_, "[%lld", static_cast<long long>(n));
  std::fflush(err_);
}

void PageCopier::transcribePage(std::int32_t index) {
  if (!quiet_) {
    showProgressStart(index);
  }
  in_.seekInput(std::int64_t{input_.pages.bopPositions[static_cast<std::size_t>(index)]} +
                kBopLength);
  for (;;) {
    // Runs of plain commands go across in one copy; only the others are looked at one by one.
    const std::span<const std::uint8_t> ahead = in_.buffered();
    const std::size_t run = plainRun(ahead, plainLength_);
    if (run > 0) {
      out_.writeBytes(ahead.first(run));
      in_.skip(run);
      continue;
    }

    const std::int64_t start = in_.position();
    const int cmd = in_.readByte();
    if (const int length = commandLength[static_cast<std::size_t>(cmd)]; length > 0) {
      out_.writeByte(cmd);  // a plain command that straddles the end of the buffer
      out_.copyBytes(in_, length - 1);
    } else if (cmd == op::eop) {
      break;
    } else if (cmd >= op::fnt_num_0 && cmd <= op::fnt1) {
      selectFont(cmd == op::fnt1 ? in_.readByte() : cmd - op::fnt_num_0);
    } else if (cmd >= op::xxx1 && cmd <= op::xxx4) {
      copySpecial(start, cmd, index);
    } else if (cmd >= op::fnt_def1 && cmd <= op::fnt_def4) {
      // Definitions reach the output only from the postamble, ahead of a font's first use.
      const int k = cmd - op::fnt_def1 + 1;
      const int a = in_.byteAt(start + fontDefAreaLength(k));
      const int l = in_.readByte();
      in_.seekInput(start + fontDefLength(k, a, l));
    } else {
      report(err_,
             "Bad dvi command was " + std::to_string(cmd) + " at " + std::to_string(start + 1));
      fail("! lost sync dvi in file lost dvi sync file in");
    }
  }
  if (!quiet_) {
    std::fputs("] ", err_);
    std::fflush(err_);
    progressColumn_ += 2;
  }
}

}  // namespace folvex
