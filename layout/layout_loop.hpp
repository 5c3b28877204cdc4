#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "dvi_out/page_records.hpp"

namespace folvex {

// Writes the whole output file; returns the result of closing it (0 on success, -1 otherwise).
// walks says when helper threads walk the pages (PageRecords).
int layoutPages(const RunSettings& settings, const InputStructure& input, DviReader& in,
                DviWriter& out, std::FILE* err, const WalkLimits& walks = {});

// x * 1000 / magnification, rounded half away from zero.
std::int32_t scaleOffset(std::int32_t x, std::int32_t magnification);

// Scales every offset of the layout pattern into DVI units at this magnification.
void scaleOffsets(RunSettings& settings, std::int32_t magnification);

}  // namespace folvex
