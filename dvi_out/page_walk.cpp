#include "dvi_out/page_walk.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dvi_in/dvi_format.hpp"

namespace folvex {
namespace {

constexpr std::uint8_t kOneByteHigh[] = {
    op::nop, op::push, op::pop, op::w0, op::x0, op::y0, op::z0};

constexpr std::array<bool, 256> kStops = [] {
  std::array<bool, 256> stops{};
  for (std::size_t c = 128; c < 256; ++c) {
    stops[c] = true;
  }
  for (const std::uint8_t c : kOneByteHigh) {
    stops[c] = false;
  }
  return stops;
}();

// Where a walk stands: a command starts at pos, and mask holds the stop bits of the 64-byte
// block at block.
struct Cursor {
  std::size_t pos;
  std::size_t block;
  std::uint64_t mask;
};

constexpr std::size_t kNoBlock = ~std::size_t{0};

// The stop bits of the block at base; past the end of bytes, every byte counts as a stop.
std::uint64_t blockMask(const std::uint8_t* bytes, std::size_t size, std::size_t base) {
  if (size - base >= 64) {
    return stopMask(bytes + base);
  }
  std::uint8_t tail[64];
  std::memset(tail, 0xFF, sizeof tail);
  std::memcpy(tail, bytes + base, size - base);
  return stopMask(tail);
}

std::uint32_t bigEndian(const std::uint8_t* bytes, int k) {
  std::uint32_t v = 0;
  for (int i = 0; i < k; ++i) {
    v = (v << 8) | bytes[i];
  }
  return v;
}

// Moves the cursor past the next command that needs a look, when that command copies across
// unchanged; false when the walk ends, with c.pos at the command that ends it.
inline bool step(Cursor& c, const std::uint8_t* bytes, std::size_t size,
                 const PlainCommands& plain) {
  if (c.pos >= size) {
    return false;
  }
  const std::size_t base = c.pos & ~std::size_t{63};
  if (base != c.block) {
    c.block = base;
    c.mask = blockMask(bytes, size, base);
  }
  std::uint64_t bits = c.mask & (~std::uint64_t{0} << (c.pos & 63));
  while (bits == 0) {
    c.block += 64;
    if (c.block >= size) {
      c.pos = size;
      return false;
    }
    c.mask = blockMask(bytes, size, c.block);
    bits = c.mask;
  }
  // Every byte between pos and q is a one-byte command, so a command starts at q.
  const std::size_t q = c.block + static_cast<std::size_t>(std::countr_zero(bits));
  if (q >= size) {
    c.pos = size;
    return false;
  }
  const unsigned cmd = bytes[q];
  c.pos = q;
  if (const std::size_t n = (*plain.length)[cmd]; n != 0) {
    if (n > size - q) {
      return false;
    }
    c.pos = q + n;
    return true;
  }
  if (cmd == op::fnt1) {
    // A font up to 63 selected by fnt1 comes out as its fnt_num.
    if (size - q < 2 || bytes[q + 1] <= kLastNumberedFont || !(*plain.written)[bytes[q + 1]]) {
      return false;
    }
    c.pos = q + 2;
    return true;
  }
  if (cmd >= op::xxx1 && cmd <= op::xxx4 && plain.specials) {
    const auto k = static_cast<int>(cmd - op::xxx1 + 1);
    const std::size_t text = q + 1 + static_cast<std::size_t>(k);
    if (text > size) {
      return false;
    }
    const std::uint64_t length = bigEndian(bytes + q + 1, k);
    // The landscape test reads nine bytes of text, whatever the special's length.
    if (std::max<std::uint64_t>(length, sizeof(SpecialPrefix)) > size - text) {
      return false;
    }
    c.pos = text + static_cast<std::size_t>(length);
    return true;
  }
  return false;
}

}  // namespace

std::uint64_t stopMaskBytewise(const std::uint8_t* bytes) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    mask |= static_cast<std::uint64_t>(kStops[bytes[k]]) << k;
  }
  return mask;
}

#if defined(__SSE2__)
std::uint64_t stopMask(const std::uint8_t* bytes) {
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    __m128i oneByte = _mm_setzero_si128();
    for (const std::uint8_t c : kOneByteHigh) {
      oneByte = _mm_or_si128(oneByte, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))));
    }
    // The top bit of every byte from 128 up, cleared in the one-byte commands.
    const int bits = _mm_movemask_epi8(_mm_andnot_si128(oneByte, v));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(bits)) << (16 * k);
  }
  return mask;
}
#else
std::uint64_t stopMask(const std::uint8_t* bytes) {
  return stopMaskBytewise(bytes);
}
#endif

std::size_t plainRun(std::span<const std::uint8_t> bytes, std::size_t from,
                     const PlainCommands& plain) {
  Cursor c{from, kNoBlock, 0};
  while (step(c, bytes.data(), bytes.size(), plain)) {
  }
  return c.pos;
}

void plainRuns(std::span<const std::uint8_t> bytes, std::span<std::size_t> at,
               const PlainCommands& plain) {
  constexpr std::size_t kWays = 4;
  for (std::size_t first = 0; first < at.size(); first += kWays) {
    const std::size_t ways = std::min(kWays, at.size() - first);
    std::array<Cursor, kWays> c{};
    std::array<bool, kWays> live{};
    for (std::size_t k = 0; k < ways; ++k) {
      c[k] = Cursor{at[first + k], kNoBlock, 0};
      live[k] = true;
    }
    for (std::size_t left = ways; left > 0;) {
      for (std::size_t k = 0; k < kWays; ++k) {
        if (live[k] && !step(c[k], bytes.data(), bytes.size(), plain)) {
          live[k] = false;
          --left;
        }
      }
    }
    for (std::size_t k = 0; k < ways; ++k) {
      at[first + k] = c[k].pos;
    }
  }
}

}  // namespace folvex
