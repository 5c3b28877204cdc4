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

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "dvi_out/special_text.hpp"

namespace folvex {

// An xxx command of the input, whole: the position of its opcode and its length.
struct InputSpecial {
  std::int64_t pos = 0;
  std::int64_t length = 0;
  bool operator==(const InputSpecial&) const = default;
};

namespace setup_words {
inline constexpr std::string_view kDocument[] = {"docinfo",
                                                 "docview",
                                                 "tounicode",
                                                 "mapline",
                                                 "mapfile",
                                                 "majorversion",
                                                 "minorversion",
                                                 "trailerid",
                                                 "encrypt",
                                                 "pageresources"};
inline constexpr std::string_view kObject[] = {"obj", "object", "stream", "fstream", "put"};
// dvipdfmx's names for the page a special stands on, and for places on it.
inline constexpr std::string_view kPageNames[] = {
    "@thispage", "@prevpage", "@nextpage", "@xpos", "@ypos", "@resources"};

inline bool isOneOf(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}
}  // namespace setup_words

// Whether a special with this text sets up the document.
template <SpecialText Text>
bool isSetupSpecial(Text& text) {
  const std::uint64_t start = skipBlanks(text, 0);
  if (hasWordAt(text, start, "header=") || hasWordAt(text, start, "!") ||
      hasWordAt(text, start, "papersize=")) {
    return true;
  }
  if (hasWordAt(text, start, "dvipdfmx:")) {
    return lettersAt(text, skipBlanks(text, start + 9)).word() == "config";
  }
  if (!hasWordAt(text, start, "pdf:")) {
    return false;
  }
  const Letters keyword = lettersAt(text, skipBlanks(text, start + 4));
  if (setup_words::isOneOf(keyword.word(), setup_words::kDocument)) {
    return true;
  }
  return setup_words::isOneOf(keyword.word(), setup_words::kObject) &&
         !containsAny(text, start, setup_words::kPageNames, '@');
}

inline bool isSetupSpecial(std::span<const std::uint8_t> text) {
  WholeText whole(text);
  return isSetupSpecial(whole);
}

}  // namespace folvex
