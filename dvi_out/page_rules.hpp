#pragma once

// How the pages of one input are copied: the length of each command in this file, which
// commands a walk of each page may step over, which fonts the output has defined, and which
// specials leave their page. Made once from the input's structure, for the whole output phase;
// the copier, the walk-ahead and the postamble writer all ask it, so that no two of them can
// disagree.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "dvi_in/dvi_format.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/page_walk.hpp"
#include "dvi_out/setup_specials.hpp"

namespace folvex {

// Where pages end, as walks with PageRules::scanView found them: for each page whose walk from
// its start reached its eop, the eop's input position and the fonts the walk saw selected
// (fontBit). 12 bytes a page, taken when the first walk is about to note one.
class PageEnds {
 public:
  struct End {
    std::int64_t eop = -1;  // -1: none noted
    std::uint64_t fonts = 0;
  };

  // Room for a table of pages, before walks note their ends, in several threads at once, each
  // its own pages.
  void makeRoom(std::int32_t pages) {
    if (eops_.empty()) {
      eops_.assign(static_cast<std::size_t>(pages), -1);
      fonts_.assign(static_cast<std::size_t>(pages), 0);
    }
  }
  void note(std::int32_t slot, std::int64_t eop, std::uint64_t fonts) {
    // An eop beyond what a DVI pointer reaches is never noted: the copy's walk finds it.
    if (eop <= std::numeric_limits<std::int32_t>::max()) {
      eops_[static_cast<std::size_t>(slot)] = static_cast<std::int32_t>(eop);
      fonts_[static_cast<std::size_t>(slot)] = fonts;
    }
  }
  End of(std::int32_t slot) const {
    if (static_cast<std::size_t>(slot) >= eops_.size()) {
      return {};
    }
    return {eops_[static_cast<std::size_t>(slot)], fonts_[static_cast<std::size_t>(slot)]};
  }

 private:
  std::vector<std::int32_t> eops_;
  std::vector<std::uint64_t> fonts_;
};

class PageRules {
 public:
  // The rules of a run whose first placement is the page at firstSlot: when that is not the
  // first page, the first page's setup specials leave it for the head of the first output page,
  // as far as its commands can be walked (findSetupSpecials reads them from in).
  PageRules(const InputStructure& input, DviReader& in, std::int32_t firstSlot);
  // The rules of a run whose first placement is the first page: no setup special moves.
  explicit PageRules(const InputStructure& input);
  PageRules(const PageRules&) = delete;
  PageRules& operator=(const PageRules&) = delete;

  // What a walk of the page with this 0-based index may step over. On the page whose specials
  // may leave it, every special is looked at one by one.
  const PlainCommands& rulesFor(std::int32_t slot) const {
    return slot == specialsApart_ ? apart_ : plain_;
  }
  // The copy's view of a page other than the one whose specials leave it, with every font
  // written: for walks that look for specials (plainRunsTelling tells those it steps over).
  // Where such a walk reaches a page's eop, copyHint says whether the copy's own walk does.
  const PlainCommands& scanView() const { return scan_; }

  // The length of the command with this opcode in this file, opcode included; 0 for the
  // commands that need their own handling, as in commandLength. In a file whose trailer says 3
  // that includes dir, of two bytes.
  int length(unsigned cmd) const { return lengths_[cmd]; }
  const CommandLengths& lengths() const { return lengths_; }

  bool fontWritten(int font) const { return fonts_.has(static_cast<unsigned>(font)); }
  // The font's definition has reached the output: from now on its selections copy across
  // unchanged on every page.
  void markFontWritten(int font);

  // Where the copy's walk of the page at slot stops, from where a walk with scanView() stopped
  // (ends): at the page's eop, when that walk reached it and every font it saw selected is
  // written now. The two views differ in the fonts written alone, and the page whose specials
  // leave it is walked with another. No hint otherwise: the copy walks the page itself.
  WalkHint copyHint(std::int32_t slot, const PageEnds& ends) const {
    const PageEnds::End end = ends.of(slot);
    if (end.eop < 0 || slot == specialsApart_ || (end.fonts & ~writtenBits_) != 0) {
      return {};
    }
    return {slot, end.eop};
  }

  // Whether the special whose opcode is at pos and whose text begins with prefix, met on the
  // page at slot, is left out of that page's copy. On the first page: a special that begins
  // with "landscape", when the input phase found one at its head, and the setup specials that
  // head the first output page instead.
  bool leavesPage(std::int32_t slot, std::int64_t pos, const SpecialPrefix& prefix) const {
    return slot == 0 && slot == specialsApart_ &&
           ((landscapePos_ && isLandscape(prefix)) ||
            std::binary_search(setupPositions_.begin(), setupPositions_.end(), pos));
  }

  // The xxx1 that heads the first output page, when there is one: the landscape special.
  std::optional<std::int32_t> landscapeHead() const { return landscapePos_; }
  // The specials that follow it there, in input order: the first page's setup specials, when
  // they leave it.
  std::span<const InputSpecial> setupHead() const { return setup_; }

 private:
  CommandLengths lengths_;
  WrittenFonts fonts_;
  std::uint64_t writtenBits_ = 0;  // the fontBit of each font written up to 62
  WrittenFonts everyFont_;
  std::optional<std::int32_t> landscapePos_;
  std::vector<InputSpecial> setup_;
  std::vector<std::int64_t> setupPositions_;
  std::int32_t specialsApart_;  // the page whose specials are looked at, or -1
  PlainCommands plain_;
  PlainCommands apart_;
  PlainCommands scan_;
};

}  // namespace folvex
