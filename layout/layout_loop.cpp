#include "layout/layout_loop.hpp"

#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <span>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"
#include "dvi_out/font_definitions.hpp"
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

namespace {

// The xxx1 at pos, whole.
void writeLandscapeSpecial(DviReader& in, DviWriter& out, std::int32_t pos) {
  const int length = in.byteAt(std::int64_t{pos} + xxx1_field::length);
  in.seekInput(pos);
  out.copyBytes(in, xxx1_field::text + length);
}

}  // namespace

int layoutPages(const RunSettings& settings, const InputStructure& input, DviReader& in,
                DviWriter& out, std::FILE* err, WalkAheadUse walkAhead) {
  // Every page of the input, the usual run, writes about as much as it reads.
  out.expectOutput(in.inputLength());
  out.writePreamble(in);
  FontDefinitions fonts(input.fonts, in);
  PageCopier pages(in, out, input, fonts, settings.quiet, err);
  // The landscape special moves to the head of the first output page, whatever page that holds.
  bool landscapeWritten = !input.landscapePos.has_value();

  // The placements come four at a time, so that the copier can look through their pages
  // together.
  Placements placements(settings, input.pages.totalPages);
  constexpr std::size_t kBatch = 4;
  // Or their pages walked in a thread of its own, when the whole input is in memory.
  std::optional<WalkAhead> ahead;
  if (const std::span<const std::uint8_t> whole = in.inMemory();
      !whole.empty() && (walkAhead == WalkAheadUse::kAlways ||
                         (walkAhead == WalkAheadUse::kWhenItPays &&
                          WalkAhead::pays(whole.size(), input.pages.totalPages)))) {
    try {
      ahead.emplace(whole,
                    input.pages,
                    Placements(settings, input.pages.totalPages),
                    pages.plainCommands(),
                    input.landscapePos.has_value());
    } catch (const std::exception&) {
      // No thread, or no memory for one: the copier walks every page itself.
    }
  }
  std::uint64_t placed = 0;
  std::int64_t openGroup = -1;
  for (;;) {
    std::array<Placements::Placement, kBatch> batch;  // filled up to count
    std::array<std::int32_t, kBatch> slots;
    std::size_t count = 0;
    while (count < kBatch && placements.next(batch[count])) {
      slots[count] = batch[count].slot;
      ++count;
    }
    if (count == 0) {
      break;
    }
    // Where a walk of an earlier page of the batch found each page's to stop, -1 where none did.
    std::array<std::int64_t, kBatch> walked;
    walked.fill(-1);
    for (std::size_t k = 0; k < count; ++k) {
      const Placements::Placement& p = batch[k];
      if (p.group != openGroup) {
        if (openGroup >= 0) {
          out.endPage();
        }
        out.beginPage();
        openGroup = p.group;
      }
      if (!landscapeWritten) {
        writeLandscapeSpecial(in, out, *input.landscapePos);
        landscapeWritten = true;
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
      std::int64_t stop = walked[k];
      if (ahead) {
        if (const std::int64_t taken = ahead->take(placed++); taken >= 0) {
          stop = taken;
        }
      }
      if (stop >= 0) {
        pages.transcribePage(p.slot, stop);
      } else {
        // Walked here, and the rest of the batch alongside: also when the thread fell behind.
        pages.transcribePage(p.slot,
                             -1,
                             std::span(slots).subspan(k + 1, count - k - 1),
                             std::span(walked).subspan(k + 1, count - k - 1));
      }
      out.writeByte(op::pop);
    }
  }
  if (openGroup >= 0) {
    out.endPage();
  }
  return writePostamble(out, in, input.postamble, fonts);
}

}  // namespace folvex
