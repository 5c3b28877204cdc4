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

std::uint64_t maskBytewise(const std::uint8_t* bytes) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    mask |= static_cast<std::uint64_t>(kStops[bytes[k]]) << k;
  }
  return mask;
}

#if defined(__SSE2__)
inline __m128i equal(__m128i v, std::uint8_t c) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)));
}

// The 16 stop bits of the bytes at bytes: the top bit of every byte from 128 up, cleared in the
// one-byte commands.
inline std::uint64_t mask16(const std::uint8_t* bytes) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i oneByte = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(equal(v, op::nop), equal(v, op::push)),
                   _mm_or_si128(equal(v, op::pop), equal(v, op::w0))),
      _mm_or_si128(_mm_or_si128(equal(v, op::x0), equal(v, op::y0)), equal(v, op::z0)));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(oneByte, v)));
}

inline std::uint64_t mask64(const std::uint8_t* bytes) {
  return mask16(bytes) | mask16(bytes + 16) << 16 | mask16(bytes + 32) << 32 |
         mask16(bytes + 48) << 48;
}
#else
inline std::uint64_t mask64(const std::uint8_t* bytes) {
  return maskBytewise(bytes);
}
#endif

// The stop bits of the block at base. Past the end of bytes there are none: a walk that finds
// no stop before the end has run to the end.
inline std::uint64_t blockMask(const std::uint8_t* bytes, std::size_t size, std::size_t base) {
  if (base >= size) {
    return 0;
  }
  if (size - base >= 64) [[likely]] {
    return mask64(bytes + base);
  }
  std::uint8_t tail[64] = {};
  std::memcpy(tail, bytes + base, size - base);
  return mask64(tail);
}

std::uint32_t bigEndian(const std::uint8_t* bytes, int k) {
  std::uint32_t v = 0;
  for (int i = 0; i < k; ++i) {
    v = (v << 8) | bytes[i];
  }
  return v;
}

constexpr std::size_t kStop = ~std::size_t{0};
constexpr std::size_t kGoOn = ~std::size_t{0};
// A command that starts this far or farther from the end lies whole in the bytes, whatever it
// is, if it is one step() takes: an xxx1 has at most 2 + 255 bytes and its landscape test reads 9.
constexpr std::size_t kSafeMargin = 2 + 255 + 9;

// Where the command at q, whose opcode cmd has been read, ends when a walk steps over it although
// step() cannot tell; kStop when it does not, or does not lie whole in bytes. font is the font a
// fnt1 selects.
std::size_t lookCloser(unsigned cmd, const std::uint8_t* bytes, std::size_t size, std::size_t q,
                       const PlainCommands& plain, unsigned& font) {
  if (const std::uint8_t s = plain.step(cmd); s != 0) {
    // Near the end of bytes, what step() takes without a look.
    const std::size_t length = s & PlainCommands::kLength;
    if ((s & PlainCommands::kPlusNext) == 0) {
      return length <= size - q ? q + length : kStop;
    }
  }
  if (cmd == op::fnt1) {
    // A font up to 63 selected by fnt1 comes out as its fnt_num.
    if (size - q < 2) {
      return kStop;
    }
    font = bytes[q + 1];
    return font <= kLastNumberedFont ? kStop : q + 2;
  }
  if (cmd >= op::xxx1 && cmd <= op::xxx4) {
    const auto k = static_cast<int>(cmd - op::xxx1 + 1);
    const std::size_t text = q + 1 + static_cast<std::size_t>(k);
    if (text > size) {
      return kStop;
    }
    const std::uint64_t length = bigEndian(bytes + q + 1, k);
    // The landscape test reads nine bytes of text, whatever the special's length.
    if (std::max<std::uint64_t>(length, sizeof(SpecialPrefix)) > size - text) {
      return kStop;
    }
    return text + static_cast<std::size_t>(length);
  }
  return kStop;
}

// At least the 57 bits from bit off of words on, and no zero: where they hold no stop, bit 56 is
// set, which stops a walk at a byte that starts a command all the same. On a little-endian machine
// one unaligned load and a shift take them; otherwise two words, shifted and joined. (A double
// shift would do that in one instruction, but is slow on some processors.)
inline std::uint64_t bitsFrom(const std::uint64_t* words, std::size_t off) {
  constexpr std::uint64_t kLast = std::uint64_t{1} << 56;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t bits;
    std::memcpy(&bits, reinterpret_cast<const std::uint8_t*>(words) + (off >> 3), sizeof bits);
    return (bits >> (off & 7)) | kLast;
  } else {
    const std::uint64_t* w = words + (off >> 6);
    const std::size_t shift = off & 63;
    return (w[0] >> shift) | (w[1] << 1 << (63 - shift)) | kLast;
  }
}

// The stop bits of a walk's bytes from base on, one word a 64-byte block, for the blocks of
// words[0] to words[count - 1]. words[count] marks every byte as a stop, so that the bits from
// any position in those can be had without a branch: a walk that finds no stop in the blocks
// stops at the byte after them, which starts a command as any stop does, and refills past it.
// A walk starts with one block from its own start, which is all a short page needs, and takes
// more at a time once it has gone past it.
constexpr std::size_t kChunkWords = 8;
struct Chunk {
  std::size_t base;
  std::size_t limit;  // 64 * count: a position base + limit or beyond needs a refill
  std::uint64_t words[kChunkWords + 1];
};

inline void refill(Chunk& c, std::size_t base, std::size_t count, const std::uint8_t* bytes,
                   std::size_t size) {
  c.base = base;
  c.limit = 64 * count;
  for (std::size_t k = 0; k < count; ++k) {
    c.words[k] = blockMask(bytes, size, base + 64 * k);
  }
  c.words[count] = ~std::uint64_t{0};
}

// Moves a walk, at a command at pos, past its next stop when that command copies across
// unchanged, telling seen about it, and returns kGoOn; otherwise returns where the walk ends.
// pos < size on entry.
template <class Seen>
[[gnu::always_inline]] inline std::size_t step(std::size_t& pos, Chunk& c,
                                               const std::uint8_t* bytes, std::size_t size,
                                               std::size_t safeEnd, const PlainCommands& plain,
                                               Seen& seen) {
  std::size_t off = pos - c.base;
  if (off >= c.limit) [[unlikely]] {
    refill(c, pos & ~std::size_t{63}, kChunkWords, bytes, size);
    off = pos - c.base;
  }
  // Every byte between pos and q is a one-byte command, so a command starts at q.
  const std::size_t q = pos + static_cast<std::size_t>(std::countr_zero(bitsFrom(c.words, off)));
  if (q >= size) {
    return size;
  }
  // Read once: whatever the walk tells of the command is what it stepped by.
  const unsigned cmd = bytes[q];
  if (q < safeEnd) [[likely]] {
    if (const std::uint8_t s = plain.step(cmd); s != 0) [[likely]] {
      // The length, and for xxx1 its text, without a branch; all of it lies before the end.
      pos = q + (s & PlainCommands::kLength) + ((std::size_t{0} - (s >> 7)) & bytes[q + 1]);
      seen.stepped(cmd, q, pos);
      return kGoOn;
    }
  }
  unsigned font = 0;
  const std::size_t next = lookCloser(cmd, bytes, size, q, plain, font);
  if (next == kStop) {
    return q;
  }
  seen.closer(cmd, q, next, font);
  if (next >= size) {
    return size;
  }
  pos = next;
  return kGoOn;
}

// How a walk left its first 64 bytes: at its end, or at a command from which it goes on with
// Chunks.
struct Leaving {
  std::size_t pos;
  bool ended;
};

// Moves a walk within its first 64 bytes, from start on, past its next stop. bits holds the
// stops from the walk's next command on, bit k for byte start + k, in a register rather than in
// a Chunk: a short page is walked whole in them, and every walk starts there. The command's bits
// are cleared at once, so that the next stop is the lowest bit left. Returns the bits left, none
// once the walk has left the block, as out then says. The block lies before safeEnd.
template <class Seen>
[[gnu::always_inline]] inline std::uint64_t stepFirst(std::size_t start, std::uint64_t bits,
                                                      Leaving& out, const std::uint8_t* bytes,
                                                      const PlainCommands& plain, Seen& seen) {
  const auto k = static_cast<unsigned>(std::countr_zero(bits));
  const std::size_t q = start + k;
  const unsigned cmd = bytes[q];
  const std::uint64_t covers = plain.covers(cmd);
  if (covers == 0) [[unlikely]] {
    // Most often the eop; anything else the Chunks' walk looks at closer.
    out = Leaving{q, cmd == op::eop};
    return 0;
  }
  seen.fixed(cmd, q);
  bits &= ~(covers << k);
  if (bits == 0) {
    // Every byte from the command's end to the block's end is a one-byte command.
    const std::size_t next = q + static_cast<std::size_t>(std::countr_one(covers));
    out = Leaving{std::max(next, start + 64), false};
  }
  return bits;
}

// Starts a walk from the command at from: kGoOn when it runs, its end when it has none to walk.
[[gnu::always_inline]] inline std::size_t startWalk(std::size_t from, std::size_t& pos, Chunk& c,
                                                    const std::uint8_t* bytes, std::size_t size) {
  if (from >= size) {
    return size;
  }
  pos = from;
  refill(c, from, 1, bytes, size);
  return kGoOn;
}

}  // namespace

PlainCommands::PlainCommands(const CommandLengths& lengths) : lengths_(lengths) {
  for (std::size_t c = 0; c < step_.size(); ++c) {
    step_[c] = static_cast<std::uint8_t>(lengths[c]);
    covers_[c] = lengthBits(lengths[c]);
  }
  for (int font = 0; font <= kLastNumberedFont; ++font) {
    step_[static_cast<std::size_t>(op::fnt_num_0 + font)] = 1;
    covers_[static_cast<std::size_t>(op::fnt_num_0 + font)] = 1;
  }
  step_[op::xxx1] = kPlusNext | xxx1_field::text;
}

std::uint64_t stopMaskBytewise(const std::uint8_t* bytes) {
  return maskBytewise(bytes);
}

std::uint64_t stopMask(const std::uint8_t* bytes) {
  return mask64(bytes);
}

std::size_t plainRun(std::span<const std::uint8_t> bytes, std::size_t from,
                     const PlainCommands& plain) {
  std::size_t at[] = {from};
  plainRuns(bytes, at, plain);
  return at[0];
}

namespace {

// What walks that only find their ends see: nothing.
struct SeeNothing {
  void fixed(unsigned, std::size_t) {}
  void stepped(unsigned, std::size_t, std::size_t) {}
  void closer(unsigned, std::size_t, std::size_t, unsigned) {}
};
struct TellNothing {
  SeeNothing seen(std::size_t) { return {}; }
  void done(std::size_t, SeeNothing) {}
};

// The font a fnt_num selects, as a bit of WalkNotes::fonts; 0 for every other opcode.
constexpr std::array<std::uint64_t, 256> kFontBits = [] {
  std::array<std::uint64_t, 256> bits{};
  for (unsigned font = 0; font <= kLastNumberedFont; ++font) {
    bits[op::fnt_num_0 + font] = std::uint64_t{1} << font;
  }
  return bits;
}();

// What plainRunsNoting's walks see: the fonts they step over, as bits ORed in a register, and
// where Specials, the specials, put down at every command a walk steps over and kept where it
// is one. Neither takes a branch: which commands are which varies too much to be guessed.
constexpr std::array<std::uint8_t, 256> kIsXxx1 = [] {
  std::array<std::uint8_t, 256> is{};
  is[op::xxx1] = 1;
  return is;
}();

template <bool Specials>
struct SeeNotes {
  WalkNotes* notes;
  std::uint64_t fonts;
  // The specials noted: count of them in buf, which has room for room. A walk whose specials
  // do not count keeps none (keep 0), and puts them all down in the same place.
  std::uint64_t* buf = nullptr;
  std::size_t count = 0;
  std::size_t room = 0;
  std::uint8_t keep = 0;

  void fixed(unsigned cmd, std::size_t) { fonts |= kFontBits[cmd]; }
  void stepped(unsigned cmd, std::size_t q, std::size_t next) {
    fonts |= kFontBits[cmd];
    if constexpr (Specials) {
      // xxx1 is the only special a walk steps over without a closer look.
      buf[count] = SpecialList::word(q, next, xxx1_field::text);
      count += static_cast<std::size_t>(kIsXxx1[cmd] & keep);
      if (count == room) [[unlikely]] {
        grow();
      }
    }
  }
  // After a closer look: any command, fnt1 (of a font from 64 on) and the wider specials among
  // them.
  void closer(unsigned cmd, std::size_t q, std::size_t next, unsigned font) {
    if (cmd == op::fnt1) {
      notes->fnt1Fonts[font / 64] |= std::uint64_t{1} << (font % 64);
    } else if (cmd > op::xxx1 && cmd <= op::xxx4) {
      if constexpr (Specials) {
        buf[count] = SpecialList::word(q, next, cmd - op::xxx1 + 2);
        count += keep;
        if (count == room) {
          grow();
        }
      }
    } else {
      stepped(cmd, q, next);
    }
  }
  [[gnu::noinline]] void grow() {
    SpecialList& list = *notes->specials;
    list.setCount(count);
    list.makeRoom(64);
    buf = list.data();
    room = list.room();
  }
};
template <bool Specials>
struct TellNotes {
  std::span<WalkNotes* const> notes;
  std::uint64_t* scratch;  // where the walks whose specials do not count put theirs down
  SeeNotes<Specials> seen(std::size_t k) {
    SeeNotes<Specials> s{notes[k], notes[k]->fonts};
    if constexpr (Specials) {
      if (SpecialList* list = notes[k]->specials) {
        list->makeRoom(64);
        s.buf = list->data();
        s.count = list->count();
        s.room = list->room();
        s.keep = 1;
      } else {
        s.buf = scratch;
        s.room = ~std::size_t{0};
      }
    }
    return s;
  }
  void done(std::size_t k, const SeeNotes<Specials>& seen) {
    notes[k]->fonts = seen.fonts;
    if constexpr (Specials) {
      if (notes[k]->specials != nullptr) {
        notes[k]->specials->setCount(seen.count);
      }
    }
  }
};

// What plainRunSelecting's walk sees: each font's first selection, exactly.
struct SeeSelections {
  SelectionNotes* notes;
  void fixed(unsigned cmd, std::size_t q) {
    if (cmd >= op::fnt_num_0 && cmd <= op::fnt_num_63) {
      notes->select(cmd - op::fnt_num_0, q);
    }
  }
  void stepped(unsigned cmd, std::size_t q, std::size_t) { fixed(cmd, q); }
  void closer(unsigned cmd, std::size_t q, std::size_t, unsigned font) {
    if (cmd == op::fnt1) {
      notes->select(font, q);
    } else {
      fixed(cmd, q);
    }
  }
};
struct TellSelections {
  SelectionNotes* notes;
  SeeSelections seen(std::size_t) { return {notes}; }
  void done(std::size_t, SeeSelections) {}
};

// plainRuns, telling tell what each walk sees: tell.seen(k) makes what the walk from at[k] tells
// as it steps over commands, tell.done(k, seen) takes it once the walk has ended.
template <class Tell>
void walkRuns(std::span<const std::uint8_t> bytes, std::span<std::size_t> at,
              const PlainCommands& plain, Tell& tell) {
  const std::uint8_t* b = bytes.data();
  const std::size_t size = bytes.size();
  const std::size_t safeEnd = size > kSafeMargin ? size - kSafeMargin : 0;
  // Four walks in locals, not an array, so that their positions stay in registers.
  static_assert(kWalkWays == 4, "the walks below are written out four times");
  for (std::size_t first = 0; first < at.size(); first += kWalkWays) {
    const std::size_t ways = std::min(kWalkWays, at.size() - first);
    // The first blocks, of the walks whose block lies before safeEnd; a walk that goes on past
    // its block, or starts too near the end, goes on with Chunks.
    std::array<Leaving, kWalkWays> out{};
    const auto enter = [&](std::size_t k) -> std::uint64_t {
      const std::size_t from = at[first + k];
      out[k] = Leaving{from, false};
      if (from + 64 > safeEnd) {
        return 0;
      }
      const std::uint64_t bits = mask64(b + from);
      if (bits == 0) {
        out[k].pos = from + 64;
      }
      return bits;
    };
    const std::size_t s0 = at[first];
    const std::size_t s1 = ways > 1 ? at[first + 1] : 0;
    const std::size_t s2 = ways > 2 ? at[first + 2] : 0;
    const std::size_t s3 = ways > 3 ? at[first + 3] : 0;
    auto w0 = tell.seen(first);
    auto w1 = tell.seen(ways > 1 ? first + 1 : first);
    auto w2 = tell.seen(ways > 2 ? first + 2 : first);
    auto w3 = tell.seen(ways > 3 ? first + 3 : first);
    std::uint64_t b0 = enter(0);
    std::uint64_t b1 = ways > 1 ? enter(1) : 0;
    std::uint64_t b2 = ways > 2 ? enter(2) : 0;
    std::uint64_t b3 = ways > 3 ? enter(3) : 0;
    while ((b0 | b1 | b2 | b3) != 0) {
      if (b0 != 0) {
        b0 = stepFirst(s0, b0, out[0], b, plain, w0);
      }
      if (b1 != 0) {
        b1 = stepFirst(s1, b1, out[1], b, plain, w1);
      }
      if (b2 != 0) {
        b2 = stepFirst(s2, b2, out[2], b, plain, w2);
      }
      if (b3 != 0) {
        b3 = stepFirst(s3, b3, out[3], b, plain, w3);
      }
    }
    const auto goOn = [&](const Leaving& f, std::size_t& p, Chunk& c) {
      return f.ended ? f.pos : startWalk(f.pos, p, c, b, size);
    };
    std::size_t p0 = 0, p1 = 0, p2 = 0, p3 = 0;
    Chunk c0, c1, c2, c3;  // filled by startWalk(), for the walks that run
    std::size_t e0 = goOn(out[0], p0, c0);
    std::size_t e1 = ways > 1 ? goOn(out[1], p1, c1) : 0;
    std::size_t e2 = ways > 2 ? goOn(out[2], p2, c2) : 0;
    std::size_t e3 = ways > 3 ? goOn(out[3], p3, c3) : 0;
    while (e0 == kGoOn || e1 == kGoOn || e2 == kGoOn || e3 == kGoOn) {
      if (e0 == kGoOn) {
        e0 = step(p0, c0, b, size, safeEnd, plain, w0);
      }
      if (e1 == kGoOn) {
        e1 = step(p1, c1, b, size, safeEnd, plain, w1);
      }
      if (e2 == kGoOn) {
        e2 = step(p2, c2, b, size, safeEnd, plain, w2);
      }
      if (e3 == kGoOn) {
        e3 = step(p3, c3, b, size, safeEnd, plain, w3);
      }
    }
    const std::size_t ends[] = {e0, e1, e2, e3};
    std::copy_n(ends, ways, at.begin() + static_cast<std::ptrdiff_t>(first));
    tell.done(first, w0);
    if (ways > 1) {
      tell.done(first + 1, w1);
    }
    if (ways > 2) {
      tell.done(first + 2, w2);
    }
    if (ways > 3) {
      tell.done(first + 3, w3);
    }
  }
}

}  // namespace

void plainRuns(std::span<const std::uint8_t> bytes, std::span<std::size_t> at,
               const PlainCommands& plain) {
  TellNothing nothing;
  walkRuns(bytes, at, plain, nothing);
}

void SpecialList::makeRoom(std::size_t n) {
  if (room_ - count_ < n) {
    const std::size_t room = std::max(2 * room_, count_ + n);
    std::unique_ptr<std::uint64_t[]> grown = std::make_unique_for_overwrite<std::uint64_t[]>(room);
    std::copy_n(data_.get(), count_, grown.get());
    data_ = std::move(grown);
    room_ = room;
  }
}

void plainRunsNoting(std::span<const std::uint8_t> bytes, std::span<std::size_t> at,
                     const PlainCommands& plain, std::span<WalkNotes* const> notes) {
  const bool specials = std::any_of(
      notes.begin(), notes.end(), [](const WalkNotes* n) { return n->specials != nullptr; });
  if (!specials) {
    TellNotes<false> tell{notes, nullptr};
    walkRuns(bytes, at, plain, tell);
    return;
  }
  std::uint64_t scratch[1];
  TellNotes<true> tell{notes, scratch};
  walkRuns(bytes, at, plain, tell);
}

std::size_t plainRunSelecting(std::span<const std::uint8_t> bytes, std::size_t from,
                              const PlainCommands& plain, SelectionNotes& notes) {
  std::size_t at[] = {from};
  TellSelections tell{&notes};
  walkRuns(bytes, at, plain, tell);
  return at[0];
}

}  // namespace folvex
