#pragma once

// How the pages of one input are copied: the length of each command in this file, which
// commands a walk of each page may step over, which fonts the output has defined, and which
// specials leave their page. Made once from the input's structure, for the whole output phase;
// the copier, the walk-ahead and the postamble writer all ask it, so that no two of them can
// disagree.

#include <cstdint>
#include <optional>

#include "dvi_in/dvi_format.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/page_walk.hpp"

namespace folvex {

class PageRules {
 public:
  explicit PageRules(const InputStructure& input);
  PageRules(const PageRules&) = delete;
  PageRules& operator=(const PageRules&) = delete;

  // What a walk of the page with this 0-based index may step over. On the page whose specials
  // may leave it, every special is looked at one by one.
  const PlainCommands& rulesFor(std::int32_t slot) const {
    return slot == specialsApart_ ? apart_ : plain_;
  }

  // The length of the command with this opcode in this file, opcode included; 0 for the
  // commands that need their own handling, as in commandLength. In a file whose trailer says 3
  // that includes dir, of two bytes.
  int length(unsigned cmd) const { return lengths_[cmd]; }

  bool fontWritten(int font) const { return fonts_.has(static_cast<unsigned>(font)); }
  // The font's definition has reached the output: from now on its selections copy across
  // unchanged on every page.
  void markFontWritten(int font);

  // Whether a special whose text begins with prefix, met on the page at slot, is left out of
  // that page's copy: on the first page, a special that begins with "landscape", when the input
  // phase found one at its head (it heads the first output page instead).
  bool leavesPage(std::int32_t slot, const SpecialPrefix& prefix) const {
    return slot == specialsApart_ && isLandscape(prefix);
  }

  // The xxx1 that heads the first output page, when there is one: the landscape special.
  std::optional<std::int32_t> firstPageHead() const { return landscapePos_; }

 private:
  CommandLengths lengths_;
  WrittenFonts fonts_;
  std::optional<std::int32_t> landscapePos_;
  std::int32_t specialsApart_;  // the page whose specials are looked at, or -1
  PlainCommands plain_;
  PlainCommands apart_;
};

}  // namespace folvex
