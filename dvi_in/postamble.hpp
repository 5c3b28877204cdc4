#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "dvi_in/dvi_reader.hpp"

namespace folvex {

// Every input page in file order: entry i is the page with sequence number i + 1.
struct PageDirectory {
  std::int32_t totalPages = 0;
  std::vector<std::int32_t> bopPositions;
  // Needed only while page bounds given by occurrence are resolved; released right after.
  std::vector<std::int32_t> count0Values;
};

// Input position of the postamble fnt_def1 of each font number, 0 for none.
using FontDirectory = std::array<std::int32_t, 256>;

// What the input phase learns about the file; fixed for the rest of the run.
struct InputStructure {
  std::int32_t fileLength = 0;
  std::int32_t postamblePos = 0;
  std::int32_t magnification = 0;
  PageDirectory pages;
  FontDirectory fonts{};
  // The xxx1 "landscape" special that heads the first page, 0 when there is none.
  std::int32_t landscapePos = 0;
  bool landscapeFound = false;
};

// The steps of the input phase that belong to page layout, run at their fixed points.
struct PostambleSteps {
  std::function<void(std::int32_t magnification)> scaleOffsets;
  std::function<void(const PageDirectory&)> resolveOccurrences;
};

// Finds and validates the postamble, walks the bop chain and indexes fonts and landscape.
InputStructure readPostamble(DviReader& in, const PostambleSteps& steps);

// The pointer stored at pos, known to lie in -1..fileLength.
std::int32_t readPointer(DviReader& in, std::int64_t pos, std::int32_t fileLength);

// Fills bopPositions and count0Values by walking back from the postamble's last page.
void buildPageDirectory(DviReader& in, InputStructure& input);

}  // namespace folvex
