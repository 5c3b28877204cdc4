#pragma once

// How far a page's commands run before one that a copy must look at, found fast. Finding where
// each command starts from the one before is a chain of dependent loads; three things shorten it
// here. A mask marks the bytes at which a walk must stop and look, so that set_char and the
// one-byte commands are passed in one count of trailing zeros; the commands most often met there
// (the fixed-length ones, font selections and xxx1) are stepped over without a branch; and
// several pages are walked at once, so that their chains run side by side.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dvi_in/dvi_format.hpp"

namespace folvex {

// Bit k set when byte k of the 64 at bytes is an opcode a walk must look at when a command starts
// there: every byte from 128 up but the one-byte nop, push, pop, w0, x0, y0 and z0. Parameter
// bytes are marked as well; the walk steps over them by the command's length.
std::uint64_t stopMask(const std::uint8_t* bytes);
// The same, a byte at a time: the definition, and what builds without SSE2 use.
std::uint64_t stopMaskBytewise(const std::uint8_t* bytes);

// Walks that run side by side: their chains of loads overlap, and four positions still stay in
// registers. Pages are walked this many at a time.
inline constexpr std::size_t kWalkWays = 4;

// What a walk steps over: the commands of fixed length, as lengths gives them (commandLength,
// or a file's own table: commandLengthWithDir where the trailer says 3), every font selection
// but a fnt1 of a font up to 63 (which a copy writes as its fnt_num), and every special. What it
// stops at, a copy must look at: an eop, a fnt_def, such a fnt1, a bad opcode, or a command that
// does not lie whole in the bytes walked. lengths must outlive this object.
class PlainCommands {
 public:
  explicit PlainCommands(const CommandLengths& lengths = commandLength);
  PlainCommands(const PlainCommands&) = delete;
  PlainCommands& operator=(const PlainCommands&) = delete;

  // How a walk steps over the command with this opcode: its length, plus the byte after the
  // opcode when kPlusNext is set (xxx1); 0 when it must look closer.
  static constexpr std::uint8_t kPlusNext = 0x80;
  static constexpr std::uint8_t kLength = 0x7F;
  std::uint8_t step(unsigned cmd) const { return step_[cmd]; }
  // The same for a command of fixed length, as its bytes' bits (its length's low bits set); 0
  // for every other command, xxx1 included.
  std::uint64_t covers(unsigned cmd) const { return covers_[cmd]; }
  static constexpr std::uint64_t lengthBits(int length) {
    return length > 0 ? (std::uint64_t{1} << length) - 1 : 0;
  }
  const CommandLengths& lengths() const { return lengths_; }

 private:
  std::array<std::uint8_t, 256> step_{};
  std::array<std::uint64_t, 256> covers_{};
  const CommandLengths& lengths_;
};

// The offset of the first command, walking from the command at offset from, that a walk stops
// at (see PlainCommands); bytes.size() when the commands fill bytes to their end. A special lies
// whole when its text and the nine bytes from the text's start on all lie in bytes.
std::size_t plainRun(std::span<const std::uint8_t> bytes, std::size_t from,
                     const PlainCommands& plain);

// plainRun for several walks at once, interleaved: at[k] is a walk's start on entry and its
// end on return.
void plainRuns(std::span<const std::uint8_t> bytes, std::span<std::size_t> at,
               const PlainCommands& plain);

// A special stepped over: the offset of its opcode, the length of the command, and of the part
// before its text (opcode and length), as the walk read them. Offsets into a DVI file fit 32 bits.
struct SpecialAt {
  std::uint32_t at;
  std::uint32_t length;
  std::uint8_t head;
};

// A set of font numbers.
struct FontSet {
  std::array<std::uint64_t, 4> words{};  // bit f % 64 of word f / 64
  bool has(unsigned font) const { return ((words[font / 64] >> (font % 64)) & 1) != 0; }
  void add(unsigned font) { words[font / 64] |= std::uint64_t{1} << (font % 64); }
  // Whether every font of this set is in other.
  bool within(const FontSet& other) const {
    std::uint64_t outside = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
      outside |= words[k] & ~other.words[k];
    }
    return outside == 0;
  }
  bool operator==(const FontSet&) const = default;
};

// Where walks put down the specials they step over: count() of them, in input order. The walk
// puts one down at every command it steps over and keeps it where it was a special, so that it
// takes no branch; the room for that grows without being cleared. Each is one word: offsets into
// a DVI file, and so into a view of one, fit 31 bits.
class SpecialList {
 public:
  std::size_t count() const { return count_; }
  SpecialAt operator[](std::size_t k) const {
    const std::uint64_t w = data_[k];
    const auto at = static_cast<std::uint32_t>(w & kOffset);
    return {at,
            static_cast<std::uint32_t>((w >> 31) & kOffset) - at,
            static_cast<std::uint8_t>(2 + (w >> 62))};
  }
  void clear() { count_ = 0; }

  // A special's word: the offsets of its opcode and of the end of its command, and the length of
  // its head less 2 (xxx1's).
  static constexpr std::uint64_t kOffset = (std::uint64_t{1} << 31) - 1;
  static constexpr std::uint64_t word(std::size_t at, std::size_t end, unsigned head) {
    return std::uint64_t{at} | std::uint64_t{end} << 31 | std::uint64_t{head - 2U} << 62;
  }

  // For the walk: room for at least n more beyond those taken, all of them in data().
  void makeRoom(std::size_t n);
  std::uint64_t* data() { return data_.get(); }
  std::size_t room() const { return room_; }
  void setCount(std::size_t n) { count_ = n; }

 private:
  std::unique_ptr<std::uint64_t[]> data_;
  std::size_t room_ = 0;
  std::size_t count_ = 0;
};

// What a walk of one page notes as it steps over commands, kept from one run of the walk to the
// next: the fonts it selects, and the specials, where specials is not null. Neither costs the
// walk a branch.
struct WalkNotes {
  std::uint64_t fonts = 0;                   // bit f: font f, up to 63, selected by fnt_num
  std::array<std::uint64_t, 4> fnt1Fonts{};  // bit f % 64 of word f / 64: selected by fnt1
  SpecialList* specials = nullptr;
};

// plainRuns, noting for each walk k what it steps over in *notes[k]; bytes hold fewer than
// 2^31.
void plainRunsNoting(std::span<const std::uint8_t> bytes, std::span<std::size_t> at,
                     const PlainCommands& plain, std::span<WalkNotes* const> notes);

// A page's first selection of a font: the offset of its opcode, and the font.
struct FontSelection {
  std::size_t at;
  std::uint8_t font;
};

// Where a walk of one page first selects each font, kept from one run of the walk to the next.
struct SelectionNotes {
  std::array<std::uint64_t, 4> selected{};  // bit f % 64 of word f / 64
  std::vector<FontSelection>* selections = nullptr;
  // Counts the font as selected on the page; true when it was not yet.
  bool mark(unsigned font) {
    std::uint64_t& word = selected[font / 64];
    const std::uint64_t bit = std::uint64_t{1} << (font % 64);
    const bool first = (word & bit) == 0;
    word |= bit;
    return first;
  }
  void select(unsigned font, std::size_t at) {
    if (mark(font)) {
      selections->push_back({at, static_cast<std::uint8_t>(font)});
    }
  }
};

// plainRun, noting where the walk first selects each font.
std::size_t plainRunSelecting(std::span<const std::uint8_t> bytes, std::size_t from,
                              const PlainCommands& plain, SelectionNotes& notes);

}  // namespace folvex
