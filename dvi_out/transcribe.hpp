#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/colour_states.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/font_definitions.hpp"
#include "dvi_out/page_records.hpp"
#include "dvi_out/page_rules.hpp"

namespace folvex {

// Copies pages into open output pages, from what their walks recorded, defining each font before
// its first selection, and shows the progress display. Lives for the whole output phase.
class PageCopier {
 public:
  PageCopier(DviReader& in, DviWriter& out, FontDefinitions& fonts, PageRules& rules,
             PageRecords& records, ColourStates& colours, bool quiet, std::FILE* err);

  // The page at slot, placed at offsets h and v, as it prints in its document: the colour
  // specials that make the output's colours those the page starts in, where the page placed
  // before is not the one before it, then the commands between its bop and its eop, without the
  // definitions the output holds already, and with the offsets undone around its forms.
  void transcribePage(std::int32_t slot, std::int32_t h = 0, std::int32_t v = 0);
  // What a placement of the page at slot needs before it, outside it: the definitions of the
  // pages before it that the output does not hold yet, in input order, inside push and pop,
  // forms at the position their pages define them at.
  void writeDefinitions(std::int32_t slot) {
    if (travels_ && slot > definedTo_) {
      writeDefinitionsBefore(slot);
    }
  }
  // The specials that head the first output page, right after its bop: the landscape special,
  // then the setup specials that leave the first input page.
  void writeFirstPageHead();
  int progressColumn() const { return progressColumn_; }

 private:
  // The input's bytes from from up to to, unchanged.
  void copy(std::int64_t from, std::int64_t to) {
    in_.seekInput(from);
    out_.copyRun(in_, to - from);
  }
  void writeDefinitionsBefore(std::int32_t slot);
  // What the copy of the page at slot, placed at h and v, does at one of its definitions or forms,
  // having copied up to pos: where it goes on.
  std::int64_t takeDefinition(const PageEvent& event, std::int64_t pos, std::int32_t slot,
                              std::int32_t h, std::int32_t v);
  void selectFont(int font);
  // right4 and down4 by h and v, those that move.
  void moveBy(std::int64_t h, std::int64_t v);
  void endPage(const WalkEnd& end);
  void showProgressStart(std::int32_t slot);

  DviReader& in_;
  DviWriter& out_;
  FontDefinitions& fonts_;
  PageRules& rules_;
  PageRecords& records_;
  ColourStates& colours_;
  bool quiet_;
  std::FILE* err_;
  std::int32_t lastSlot_ = -1;  // the page placed last
  // Where pages may need the definitions of others: by page, whether the output holds the
  // page's definitions; every page before definedTo_ has them there.
  bool travels_;
  std::vector<bool> defined_;
  std::int32_t definedTo_ = 0;
  int progressColumn_ = 0;
};

}  // namespace folvex
