#include "layout/layout_loop.hpp"

#include <limits>
#include <utility>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"
#include "dvi_out/colour_states.hpp"
#include "dvi_out/font_definitions.hpp"
#include "dvi_out/page_records.hpp"
#include "dvi_out/page_rules.hpp"
#include "dvi_out/postamble_writer.hpp"
#include "dvi_out/transcribe.hpp"
#include "layout/placements.hpp"

namespace folvex {

std::int32_t scaleOffset(std::int32_t x, std::int32_t magnification) {
  const std::int64_t a = x < 0 ? -std::int64_t{x} : std::int64_t{x};
  const std::int64_t q = a / magnification;
  const std::int64_t r = a % magnification;
  const std::int64_t scaled = q * 1000 + (2000 * r + magnification) / (2 * magnification);
  const std::int64_t result = x < 0 ? -scaled : scaled;
  // Possible only for large offsets at magnifications below 501.
  if (result > std::numeric_limits<std::int32_t>::max() ||
      result < std::numeric_limits<std::int32_t>::min()) {
    fail("! arithmetic overflow in parameter");
  }
  return static_cast<std::int32_t>(result);
}

void scaleOffsets(RunSettings& settings, std::int32_t magnification) {
  for (int i = 0; i < settings.pageSpecCount; ++i) {
    PageSpec& spec = settings.pageSpecs[static_cast<std::size_t>(i)];
    spec.hOffset = scaleOffset(spec.hOffset, magnification);
    spec.vOffset = scaleOffset(spec.vOffset, magnification);
  }
}

int layoutPages(const RunSettings& settings, const InputStructure& input, DviReader& in,
                DviWriter& out, std::FILE* err, const WalkLimits& walks) {
  // Every page of the input, the usual run, writes about as much as it reads.
  out.expectOutput(in.inputLength());
  out.writePreamble(in);
  FontDefinitions fonts(input.fonts, in);
  Placements placements(settings, input.pages.totalPages);
  WalkPlan plan = placements.plan();
  PageRules rules(input, plan.firstSlot);
  PageRecords records(in, input.pages, rules, std::move(plan), walks);
  ColourStates colours(in, records);
  PageCopier pages(in, out, fonts, rules, records, colours, settings.quiet, err);
  std::int64_t openGroup = -1;
  for (Placements::Placement p{}; placements.next(p);) {
    // Frame.
    if (p.group != openGroup) {
      if (openGroup >= 0) {
        out.endPage();
      }
      out.beginPage();
      if (openGroup < 0) {
        pages.writeFirstPageHead();
      }
      openGroup = p.group;
    }
    pages.writeDefinitions(p.slot);
    out.writeByte(op::push);
    if (p.spec->hOffset != 0) {
      out.writeByte(op::right4);
      out.writeQuad(p.spec->hOffset);
    }
    if (p.spec->vOffset != 0) {
      out.writeByte(op::down4);
      out.writeQuad(p.spec->vOffset);
    }
    // Copy.
    pages.transcribePage(p.slot, p.spec->hOffset, p.spec->vOffset);
    // Pop.
    out.writeByte(op::pop);
  }
  if (openGroup >= 0) {
    out.endPage();
  }
  return writePostamble(out, in, input.postamble, fonts, rules);
}

}  // namespace folvex
