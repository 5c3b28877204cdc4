#pragma once

// How far a page's commands copy across unchanged, found fast. Finding where each command starts
// from the one before is a chain of dependent loads; two things shorten it here. A mask marks
// the bytes at which a walk must stop and look (most bytes are set_char or one-byte commands,
// which it passes in one count of trailing zeros), and several pages are walked at once, so that
// their chains run side by side.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace folvex {

// Bit k set when byte k of the 64 at bytes is an opcode a walk must look at when a command starts
// there: every byte from 128 up but the one-byte nop, push, pop, w0, x0, y0 and z0. Parameter
// bytes are marked as well; the walk steps over them by the command's length.
std::uint64_t stopMask(const std::uint8_t* bytes);
// The same, a byte at a time: the definition, and what builds without SSE2 use.
std::uint64_t stopMaskBytewise(const std::uint8_t* bytes);

// What copies across unchanged on one page.
struct PlainCommands {
  // The length of every command that copies across unchanged by its opcode alone, 0 for the
  // others.
  const std::array<std::uint8_t, 256>* length;
  // The fonts defined in the output already: a fnt1 that selects one of them above 63 copies
  // across.
  const std::array<bool, 256>* written;
  // False on a page that may hold the landscape special, whose specials must each be looked at.
  bool specials;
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

}  // namespace folvex
