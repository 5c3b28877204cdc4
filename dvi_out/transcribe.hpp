#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "dvi_in/dvi_format.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/font_definitions.hpp"
#include "dvi_out/page_rules.hpp"
#include "dvi_out/page_walk.hpp"

namespace folvex {

// Copies page bodies into open output pages, defining each font before its first selection, and
// shows the progress display. Lives for the whole output phase.
class PageCopier {
 public:
  PageCopier(DviReader& in, DviWriter& out, const InputStructure& input, FontDefinitions& fonts,
             PageRules& rules, bool quiet, std::FILE* err);

  // The commands between the bop and the eop of the page with this 0-based index. hint, when it
  // names this page, is where a walk through its body made elsewhere (plainRuns with
  // rules.rulesFor(index)) stopped. next names pages to be copied after it, when they are known:
  // their commands are then looked through together with this page's, and nextHints[k] (for
  // next[k]) becomes where that walk stopped, or no hint, for the copy of that page to take.
  // What is written, and what ends a run, stays what copying the pages one by one would give.
  void transcribePage(std::int32_t index, WalkHint hint = {},
                      std::span<const std::int32_t> next = {}, std::span<WalkHint> nextHints = {}) {
    const std::int64_t walked = stopFor(index, hint);
    // Most pages of a quiet run: walked to their eop already, copied in one piece, inline.
    if (!quiet_ || walked < 0 || !next.empty() || !copyWalkedToEop(index, walked)) {
      transcribeWholePage(index, walked, next, nextHints);
    }
  }
  // The specials that head the first output page, right after its bop: the landscape special,
  // then the setup specials that leave the first input page.
  void writeFirstPageHead();
  int progressColumn() const { return progressColumn_; }

 private:
  // The hint's stop, when it names the page. A hint for another page is a fault of whatever
  // handed it over: it is never used, and where assertions are on it stops the run.
  static std::int64_t stopFor(std::int32_t index, WalkHint hint) {
    assert(hint.slot < 0 || hint.slot == index);
    return hint.slot == index ? hint.stop : -1;
  }
  void transcribeWholePage(std::int32_t index, std::int64_t walked,
                           std::span<const std::int32_t> next, std::span<WalkHint> nextHints);
  // The page's body when the walk stopped at its eop and the reader holds it whole: copied,
  // and the reader left after the eop, as transcribeWholePage would. False, with nothing done,
  // otherwise.
  bool copyWalkedToEop(std::int32_t index, std::int64_t stop) {
    const std::int64_t pos = bodyStart(index);
    if (stop < pos) {
      return false;
    }
    const std::span<const std::uint8_t> body =
        in_.peek(pos, static_cast<std::size_t>(stop - pos) + 1);
    if (body.empty() || body.back() != op::eop) {
      return false;
    }
    in_.seekInput(pos);
    out_.copyRun(in_, stop - pos);
    in_.seekInput(stop + 1);
    return true;
  }
  std::int64_t bodyStart(std::int32_t index) const {
    return std::int64_t{input_.pages.bopPositions[static_cast<std::size_t>(index)]} + kBopLength;
  }
  // The end of the run of commands from pos on that copies across unchanged; walks the pages
  // in next alongside when pos is the start of a body, as transcribePage says.
  std::int64_t walkFrom(std::int64_t pos, std::int32_t index, std::span<const std::int32_t> next,
                        std::span<WalkHint> nextHints);
  // Copies the command that starts at start, the one a walk stopped at, whose opcode cmd has
  // just been read, as a page copied one command at a time would. Not for the eop.
  void copyCommand(std::int64_t start, int cmd, std::int32_t index);
  void selectFont(int font);
  void copySpecial(std::int64_t start, int cmd, std::int32_t index);
  void showProgressStart(std::int32_t index);

  DviReader& in_;
  DviWriter& out_;
  const InputStructure& input_;
  FontDefinitions& fonts_;
  PageRules& rules_;
  bool quiet_;
  std::FILE* err_;
  int progressColumn_ = 0;
};

}  // namespace folvex
