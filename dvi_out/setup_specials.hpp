#pragma once

// Specials that set up the document rather than mark a place on their page. The DVI drivers read
// them from the first page, or collect them into the document's prolog, so that a page taken
// from the document needs those of its first page:
//
//   header=        dvips, xdvi, dvipng: a PostScript file for the prolog (LaTeX's
//                  l3backend-dvips.pro, PGF)
//   !              the same drivers: literal PostScript for the prolog (hyperref's H.S, PGF's
//                  shadings)
//   papersize=     dvips, dvipdfmx, xdvi: the paper size, which dvips takes from the first page
//   dvipdfmx:config  dvipdfmx's command-line options
//   pdf:docinfo, pdf:docview, pdf:tounicode   the document's information, its view and how
//                  its strings are encoded
//   pdf:mapline, pdf:mapfile   font map entries, needed before the fonts are used
//   pdf:majorversion, pdf:minorversion, pdf:trailerid, pdf:encrypt   read from the first page
//                  only
//   pdf:pageresources   resources of every page from its own on
//   pdf:obj, pdf:object, pdf:stream, pdf:fstream, pdf:put   named objects made or filled once
//                  and used on later pages (PGF's @pgfextgs), unless they name the page they
//                  stand on (@thispage, @prevpage, @nextpage, @xpos, @ypos, @resources)
//
// The drivers skip blanks before the keyword, and dvipdfmx after "pdf:" as well.

#include <cstdint>
#include <span>
#include <vector>

#include "dvi_in/dvi_format.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/page_walk.hpp"

namespace folvex {

// Whether a special with this text sets up the document.
bool isSetupSpecial(std::span<const std::uint8_t> text);

// An xxx command of the input, whole: the position of its opcode and its length.
struct InputSpecial {
  std::int64_t pos = 0;
  std::int64_t length = 0;
};

// The setup specials of the page whose body starts at bodyStart, in input order, as far as its
// commands can be walked (with view and lengths, as scanPageSpecials takes them).
std::vector<InputSpecial> findSetupSpecials(DviReader& in, std::int64_t bodyStart,
                                            const PlainCommands& view,
                                            const CommandLengths& lengths);

}  // namespace folvex
