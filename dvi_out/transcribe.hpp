#pragma once

#include <cstdint>
#include <cstdio>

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

  // The page at slot, as it prints in its document: the colour specials that make the output's
  // colours those the page starts in, where the page placed before is not the one before it,
  // then the commands between its bop and its eop.
  void transcribePage(std::int32_t slot);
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
  void selectFont(int font);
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
  int progressColumn_ = 0;
};

}  // namespace folvex
