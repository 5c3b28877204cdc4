#pragma once

// How far a page's commands copy across unchanged, found fast. Finding where each command starts
// from the one before is a chain of dependent loads; three things shorten it here. A mask marks
// the bytes at which a walk must stop and look, so that set_char and the one-byte commands are
// passed in one count of trailing zeros; the commands most often met there (the fixed-length
// ones, xxx1 and the selection of a font already defined) are stepped over without a branch; and
// several pages are walked at once, so that their chains run side by side.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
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
// registers. The copier, the walk-ahead and the layout loop take their pages this many at a time.
inline constexpr std::size_t kWalkWays = 4;

// Which fonts have been defined in the output so far: one table for the whole run, which walks
// read while the copier adds to it. A font once added stays added, so a walk that reads an entry
// a moment late only stops where it need not have.
class WrittenFonts {
 public:
  bool has(unsigned font) const { return written_[font].load(std::memory_order_relaxed); }
  void add(unsigned font) { written_[font].store(true, std::memory_order_relaxed); }

 private:
  std::array<std::atomic<bool>, 256> written_{};
};

// What copies across unchanged on one page. One thread may add fonts while others walk.
class PlainCommands {
 public:
  // The commands of fixed length, as lengths gives them (commandLength, or a file's own table:
  // commandLengthWithDir where the trailer says 3), the selections of the fonts in fonts and, when
  // specials is true, every special. lengths and fonts must outlive this object.
  PlainCommands(bool specials, const WrittenFonts& fonts,
                const CommandLengths& lengths = commandLength);
  PlainCommands(const PlainCommands&) = delete;
  PlainCommands& operator=(const PlainCommands&) = delete;

  // The font has been added to fonts: from now on its selection copies across unchanged, by
  // fnt_num up to 63 and by fnt1 above.
  void addFont(int font);

  // How a walk steps over the command with this opcode: its length, plus the byte after the
  // opcode when kPlusNext is set (xxx1); 0 when it must look closer.
  static constexpr std::uint8_t kPlusNext = 0x80;
  static constexpr std::uint8_t kLength = 0x7F;
  std::uint8_t step(unsigned cmd) const { return step_[cmd].load(std::memory_order_relaxed); }
  // The same for a command of fixed length, as its bytes' bits (its length's low bits set); 0
  // for every other command, xxx1 included.
  std::uint64_t covers(unsigned cmd) const { return covers_[cmd].load(std::memory_order_relaxed); }
  static constexpr std::uint64_t lengthBits(int length) {
    return length > 0 ? (std::uint64_t{1} << length) - 1 : 0;
  }
  bool written(unsigned font) const { return fonts_.has(font); }
  bool specials() const { return specials_; }

 private:
  std::array<std::atomic<std::uint8_t>, 256> step_{};
  std::array<std::atomic<std::uint64_t>, 256> covers_{};
  const WrittenFonts& fonts_;
  bool specials_;
};

// Where a walk of a page's body, made ahead of its copy, stopped: an input position, named by
// the page's 0-based index, so that it is never taken for another page. slot -1: no walk.
struct WalkHint {
  std::int32_t slot = -1;
  std::int64_t stop = -1;
};

// The offset of the first command, walking from the command at offset from, that does not copy
// across unchanged (an eop, a font's first selection, a fnt_def, a bad opcode) or does not lie
// whole in bytes; bytes.size() when the commands fill bytes to their end. A special copies
// across when its text and the nine bytes from the text's start on all lie in bytes.
std::size_t plainRun(std::span<const std::uint8_t> bytes, std::size_t from,
                     const PlainCommands& plain);

// plainRun for several walks at once, interleaved: at[k] is a walk's start on entry and its
// end on return.
void plainRuns(std::span<const std::uint8_t> bytes, std::span<std::size_t> at,
               const PlainCommands& plain);

// A special met by plainRunTelling: the offset of its opcode and the length of the command.
struct SpecialAt {
  std::size_t at;
  std::size_t length;
};

// The fonts a walk saw selected, as bits: bit k for font k up to 62, and bit 63 for every font
// from 63 up, which no set of fonts written can cover.
inline constexpr std::uint64_t kFontsBeyondBits = std::uint64_t{1} << 63;
constexpr std::uint64_t fontBit(unsigned font) {
  return font < 63 ? std::uint64_t{1} << font : kFontsBeyondBits;
}

// plainRun, which appends each special it steps over to specials: for walks that look for
// specials, which meet them every few dozen bytes. With a view whose specials() is true, it ends
// exactly where plainRun ends.
std::size_t plainRunTelling(std::span<const std::uint8_t> bytes, std::size_t from,
                            const PlainCommands& plain, std::vector<SpecialAt>& specials);

// plainRunTelling for several walks at once, interleaved: at[k] is a walk's start on entry and
// its end on return, specials[k] gets its specials, and fonts[k] the fontBit of each font
// selection it steps over, ORed in.
void plainRunsTelling(std::span<const std::uint8_t> bytes, std::span<std::size_t> at,
                      const PlainCommands& plain, std::span<std::vector<SpecialAt>> specials,
                      std::span<std::uint64_t> fonts);

}  // namespace folvex
