#pragma once

// How the pages of one input are copied: the length of each command in this file, what a walk of
// a page steps over, which fonts the output has defined, and which specials leave the first page.
// Made once from the input's structure and the first placement, for the whole output phase; the
// page walks, the copier and the postamble writer all ask it, so that no two of them can
// disagree.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "dvi_in/dvi_format.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/page_walk.hpp"

namespace folvex {

class PageRules {
 public:
  // The rules of a run whose first placement is the page at firstSlot (-1: none).
  PageRules(const InputStructure& input, std::int32_t firstSlot);
  PageRules(const PageRules&) = delete;
  PageRules& operator=(const PageRules&) = delete;

  // What a walk of a page steps over.
  const PlainCommands& plain() const { return plain_; }
  // The length of the command with this opcode in this file, opcode included; 0 for the
  // commands that need their own handling, as in commandLength. In a file whose trailer says 3
  // that includes dir, of two bytes.
  int length(unsigned cmd) const { return lengths_[cmd]; }
  const CommandLengths& lengths() const { return lengths_; }

  bool fontWritten(int font) const { return written_.has(static_cast<unsigned>(font)); }
  const FontSet& fontsWritten() const { return written_; }
  // The font's definition has reached the output.
  void markFontWritten(int font) { written_.add(static_cast<unsigned>(font)); }

  // The first page's specials that begin with "landscape" leave it: the input phase found one
  // at its head, which heads the first output page instead.
  bool landscapeLeaves() const { return landscapePos_.has_value(); }
  // The first page's setup specials leave it for the head of the first output page: the first
  // placement is of another page.
  bool setupLeaves() const { return setupLeaves_; }
  // Whether any special leaves the first page, whose walk then looks at every special.
  bool firstPageSpecialsLeave() const { return landscapeLeaves() || setupLeaves(); }
  // The xxx1 that heads the first output page, when there is one: the landscape special.
  std::optional<std::int32_t> landscapeHead() const { return landscapePos_; }

 private:
  CommandLengths lengths_;
  PlainCommands plain_;
  FontSet written_;
  std::optional<std::int32_t> landscapePos_;
  bool setupLeaves_;
};

}  // namespace folvex
