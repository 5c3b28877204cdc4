#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "dvi_in/dvi_format.hpp"
#include "dvi_in/dvi_reader.hpp"

namespace folvex {

// What the trailer and the postamble say of the file, once checked. The output's postamble is
// written from these, not from the input read again at the end, which may have changed by then.
struct Postamble {
  std::int32_t fileLength = 0;
  std::int32_t postamblePos = 0;
  std::int32_t num = 0;
  std::int32_t den = 0;
  std::int32_t magnification = 0;
  std::int32_t maxHeight = 0;   // l
  std::int32_t maxWidth = 0;    // u
  int stackDepth = 0;           // s
  std::int32_t totalPages = 0;  // t, not yet checked against the bop chain
  // The identifier in the trailer: kDirDviId where the pages may hold dir, which the output's
  // trailer then says as well.
  std::uint8_t id = kDviId;
};

// Every input page in file order: entry i is the page with sequence number i + 1.
struct PageDirectory {
  std::int32_t totalPages = 0;
  std::vector<std::int32_t> bopPositions;
  // Needed only while page bounds given by occurrence are resolved, and only kept when some
  // are; released right after.
  std::vector<std::int32_t> count0Values;
};

// Input position of the postamble fnt_def1 of each font number, 0 for none.
using FontDirectory = std::array<std::int32_t, 256>;

// What the input phase learns about the file; nothing changes it afterwards.
struct InputStructure {
  Postamble postamble;
  PageDirectory pages;  // without its \count0 values
  FontDirectory fonts{};
  // The xxx1 "landscape" special that heads the first page, when there is one.
  std::optional<std::int32_t> landscapePos;
};

// Finds the trailer from the end of the file and checks the postamble's fields.
Postamble readPostamble(DviReader& in);

// The pointer stored at pos, known to lie in -1..fileLength.
std::int32_t readPointer(DviReader& in, std::int64_t pos, std::int32_t fileLength);

// Every page's bop position and, when keepCount0, its \count0, walking back from the
// postamble's last page. Only page bounds given by occurrence need the \count0 values: without
// them a long file's run takes no memory for them, and touches none.
PageDirectory buildPageDirectory(DviReader& in, const Postamble& post, bool keepCount0 = true);

}  // namespace folvex
