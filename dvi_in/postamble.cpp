#include "dvi_in/postamble.hpp"

#include <limits>
#include <new>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"
#include "dvi_in/fonts.hpp"

namespace folvex {
std::int32_t readPointer(DviReader& in, std::int64_t pos, std::int32_t fileLength) {
  in.seekInput(pos);
  const std::int32_t v = in.readSigned4();
  if (v < -1 || v > fileLength) {
    fail("! dvi file malformed; impossible pointer");
  }
  return v;
}

void buildPageDirectory(DviReader& in, InputStructure& input) {
  PageDirectory& dir = input.pages;
  std::int32_t n = dir.totalPages - 1;
  std::int32_t p = readPointer(in, input.postamblePos + 1, input.fileLength);
  while (n > 0) {
    if (p == -1 || in.byteAt(p) != op::bop) {
      fail("! missed a bop somehow");
    }
    dir.bopPositions[static_cast<std::size_t>(n)] = p;
    dir.count0Values[static_cast<std::size_t>(n)] = in.readSigned4();
    p = readPointer(in, std::int64_t{p} + bop_field::previous, input.fileLength);
    --n;
  }
  // A chain one page short would leave -1 as the first page's position.
  if (p == -1) {
    fail("! missed a bop somehow");
  }
  dir.bopPositions[0] = p;
  in.seekInput(std::int64_t{p} + 1);
  dir.count0Values[0] = in.readSigned4();
}

InputStructure readPostamble(DviReader& in, const PostambleSteps& steps) {
  InputStructure input;
  const std::int64_t length = in.inputLength();
  if (length < 10) {
    fail("! dvi file too short");
  }
  if (length > std::numeric_limits<std::int32_t>::max()) {
    fail("! dvi file too long");  // its positions cannot be DVI pointers
  }
  input.fileLength = static_cast<std::int32_t>(length);

  static constexpr std::uint8_t kIdMark[] = {kDviId, kTrailerFill, kTrailerFill};
  std::int64_t q = in.findLast(kIdMark, 1, length - 3);
  if (q < 10) {
    fail("! rather short dvi file, ain't it?");
  }
  input.postamblePos = readPointer(in, q - 4, input.fileLength);

  in.seekInput(std::int64_t{input.postamblePos} + 5);
  const std::int32_t num = in.readSigned4();
  if (num != kTexNum || in.readSigned4() != kTexDen) {
    fail("! change this program to support non-TeX num/den values");
  }
  input.magnification = in.readSigned4();
  if (input.magnification < 1 || input.magnification > 1000000) {
    fail("! impossible magnification value");
  }
  in.seekInput(std::int64_t{input.postamblePos} + 27);
  input.pages.totalPages = in.readUnsigned2();
  if (input.pages.totalPages == 0) {
    fail("! impossible page count value");
  }

  if (steps.scaleOffsets) {
    steps.scaleOffsets(input.magnification);
  }

  const auto total = static_cast<std::size_t>(input.pages.totalPages);
  try {
    input.pages.bopPositions.resize(total);
  } catch (const std::bad_alloc&) {
    fail("!  Not enough memory for allocation of page pointers");
  }
  try {
    input.pages.count0Values.resize(total);
  } catch (const std::bad_alloc&) {
    fail("! Not enough memory for allocation of page numbers array");
  }
  buildPageDirectory(in, input);

  if (steps.resolveOccurrences) {
    steps.resolveOccurrences(input.pages);
  }
  std::vector<std::int32_t>().swap(input.pages.count0Values);

  buildFontDirectory(in, input.postamblePos, input.fonts);
  detectLandscape(in, input.pages.bopPositions[0], input);
  return input;
}

}  // namespace folvex
