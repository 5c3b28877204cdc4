#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/font_definitions.hpp"

namespace folvex {

// Copies page bodies into open output pages, defining each font before its first selection, and
// shows the progress display. Lives for the whole output phase.
class PageCopier {
 public:
  PageCopier(DviReader& in, DviWriter& out, const InputStructure& input, FontDefinitions& fonts,
             bool quiet, std::FILE* err);

  // The commands between the bop and the eop of the page with this 0-based index.
  void transcribePage(std::int32_t index);
  int progressColumn() const { return progressColumn_; }

 private:
  void selectFont(int font);
  void copySpecial(std::int64_t start, int cmd, std::int32_t index);
  void showProgressStart(std::int32_t index);

  DviReader& in_;
  DviWriter& out_;
  const InputStructure& input_;
  FontDefinitions& fonts_;
  bool quiet_;
  std::FILE* err_;
  // commandLength, plus a length of 1 for fnt_num of every font already defined in the output:
  // from then on its selection copies across unchanged.
  std::array<std::uint8_t, 256> plainLength_{};
  int progressColumn_ = 0;
};

}  // namespace folvex
