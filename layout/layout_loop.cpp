#include "layout/layout_loop.hpp"

#include <limits>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"
#include "dvi_out/font_definitions.hpp"
#include "dvi_out/postamble_writer.hpp"
#include "dvi_out/transcribe.hpp"
#include "layout/selection.hpp"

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
                DviWriter& out, std::FILE* err) {
  out.writePreamble(in);
  FontDefinitions fonts(input.fonts, in);
  PageCopier pages(in, out, input, fonts, settings.quiet, err);
  // The landscape special moves to the head of the first output page, whatever page that holds.
  bool landscapeWritten = !input.landscapePos.has_value();

  // Slots are 64-bit so that a page number near the top of its range cannot wrap.
  const std::int64_t modulo = settings.modulo;
  const std::int64_t total = input.pages.totalPages;
  std::int64_t slotCount = modulo * ((total + modulo - 1) / modulo);
  if (slotCount > settings.maxPages) {
    slotCount = settings.maxPages;
  }
  for (std::int64_t e = 0; e < slotCount; e += modulo) {
    bool used = false;
    for (int i = 0; i < settings.pageSpecCount; ++i) {
      const PageSpec& spec = settings.pageSpecs[static_cast<std::size_t>(i)];
      const std::int64_t slot = spec.fromEnd ? slotCount - modulo - e + spec.page : e + spec.page;
      if (slot < 0 || slot >= total || !isSelected(settings, static_cast<std::int32_t>(slot + 1))) {
        continue;
      }
      if (!used) {
        out.beginPage();
        used = true;
      }
      if (!landscapeWritten) {
        writeLandscapeSpecial(in, out, *input.landscapePos);
        landscapeWritten = true;
      }
      out.writeByte(op::push);
      if (spec.hOffset != 0) {
        out.writeByte(op::right4);
        out.writeQuad(spec.hOffset);
      }
      if (spec.vOffset != 0) {
        out.writeByte(op::down4);
        out.writeQuad(spec.vOffset);
      }
      pages.transcribePage(static_cast<std::int32_t>(slot));
      out.writeByte(op::pop);
    }
    if (used) {
      out.endPage();
    }
  }
  return writePostamble(out, in, input.postamble, fonts);
}

}  // namespace folvex
