#include "layout/layout_loop.hpp"

#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <span>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"
#include "dvi_out/font_definitions.hpp"
#include "dvi_out/page_rules.hpp"
#include "dvi_out/postamble_writer.hpp"
#include "dvi_out/transcribe.hpp"
#include "layout/placements.hpp"
#include "layout/selection.hpp"
#include "layout/walk_ahead.hpp"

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
                DviWriter& out, std::FILE* err, const WalkAheadLimits& walkAhead,
                const ColourScanLimits& colourScan) {
  // Every page of the input, the usual run, writes about as much as it reads.
  out.expectOutput(in.inputLength());
  out.writePreamble(in);
  FontDefinitions fonts(input.fonts, in);
  // The placements come kWalkWays at a time, so that the copier can look through their pages
  // together.
  Placements placements(settings, input.pages.totalPages);
  const Placements fromStart = placements;  // for the walk ahead
  // Whether the first page's setup specials leave it depends on the first placement, which is
  // therefore taken before the loop, and held for it: finding it may take a look at every page.
  Placements::Placement first{};
  const bool any = placements.next(first);
  bool firstHeld = any;
  PageRules rules(input, in, any ? first.slot : -1);
  PageCopier pages(in, out, input, fonts, rules, settings.quiet, err);
  ColourStates colours(in, input.pages, rules, colourScan);
  // A first placement of another page than the first needs the colours its page starts in: the
  // pages before it are walked for them now, and where those walks reached a page's eop the copy
  // takes it from there (ColourStates::pageEnds) rather than walk the page again.
  if (any && first.slot > 0) {
    colours.at(first.slot);
  }
  std::int32_t lastSlot = -1;  // the page placed last
  // Or their pages walked in a thread of its own, when the whole input is in memory; it leaves
  // out the pages walked for their colours.
  std::optional<WalkAhead> ahead;
  if (const std::span<const std::uint8_t> whole = in.inMemory();
      !whole.empty() && WalkAhead::pays(whole.size(), input.pages.totalPages, walkAhead)) {
    try {
      ahead.emplace(whole, input.pages, fromStart, rules, walkAhead.ring);
      ahead->leaveOutPagesBefore(colours.pagesWalked());
    } catch (const std::exception&) {
      // No thread, or no memory for one: the copier walks every page itself.
    }
  }
  std::uint64_t placed = 0;
  std::int64_t openGroup = -1;
  for (;;) {
    // Select.
    std::array<Placements::Placement, kWalkWays> batch;  // filled up to count
    std::array<std::int32_t, kWalkWays> slots;
    std::size_t count = 0;
    if (firstHeld) {
      batch[count++] = first;
      firstHeld = false;
    }
    while (count < kWalkWays && placements.next(batch[count])) {
      ++count;
    }
    for (std::size_t k = 0; k < count; ++k) {
      slots[k] = batch[k].slot;
    }
    if (count == 0) {
      break;
    }
    // Where a walk of an earlier page of the batch found each page's to stop.
    std::array<WalkHint, kWalkWays> hints{};
    for (std::size_t k = 0; k < count; ++k) {
      const Placements::Placement& p = batch[k];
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
      out.writeByte(op::push);
      if (p.spec->hOffset != 0) {
        out.writeByte(op::right4);
        out.writeQuad(p.spec->hOffset);
      }
      if (p.spec->vOffset != 0) {
        out.writeByte(op::down4);
        out.writeQuad(p.spec->vOffset);
      }
      // The page starts in its colours: the output's are those that the page after the last
      // one placed starts in, and they are its own already where it is that page.
      if (p.slot != lastSlot + 1) {
        colours.writeChange(out, lastSlot, p.slot);
        if (ahead) {
          ahead->leaveOutPagesBefore(colours.pagesWalked());
        }
      }
      lastSlot = p.slot;
      // Copy: where the walk of the page for its colours shows that a copy's walk stops, or the
      // thread's walk, or a walk of an earlier page of the batch; without any, the page is
      // walked here, and alongside it the rest of the batch that has no such end now.
      WalkHint hint = rules.copyHint(p.slot, colours.pageEnds());
      const WalkHint taken = ahead ? ahead->take(placed++) : WalkHint{};
      if (hint.slot < 0) {
        hint = taken.slot >= 0 ? taken : hints[k];
      }
      const std::size_t rest = hint.slot >= 0 ? 0 : count - k - 1;
      if (rest == 0 || colours.pagesWalked() == 0) {
        pages.transcribePage(p.slot,
                             hint,
                             std::span(slots).subspan(k + 1, rest),
                             std::span(hints).subspan(k + 1, rest));
      } else {
        std::array<std::int32_t, kWalkWays> along{};
        std::array<std::size_t, kWalkWays> alongAt{};
        std::array<WalkHint, kWalkWays> alongHints;
        std::size_t walks = 0;
        for (std::size_t j = k + 1; j < count; ++j) {
          if (rules.copyHint(slots[j], colours.pageEnds()).slot < 0) {
            along[walks] = slots[j];
            alongAt[walks++] = j;
          }
        }
        pages.transcribePage(
            p.slot, hint, std::span(along).first(walks), std::span(alongHints).first(walks));
        for (std::size_t w = 0; w < walks; ++w) {
          hints[alongAt[w]] = alongHints[w];
        }
      }
      // Pop.
      out.writeByte(op::pop);
    }
  }
  if (openGroup >= 0) {
    out.endPage();
  }
  return writePostamble(out, in, input.postamble, fonts, rules);
}

}  // namespace folvex
