/*
 * Decides from a special's text alone whether it sets up the document, and gathers such specials
 * from one page. The text is taken as a view and narrowed step by step: blanks dropped, the prefix
 * compared, then for the pdfmx prefixes a keyword cut out and looked up in tables. The page search
 * hands each special the page scan meets to that test and keeps only positions and lengths, so no
 * text outlives the scan.
 */
#include "dvi_out/setup_specials.hpp"

#include <algorithm>
#include <string_view>

#include "dvi_out/special_scan.hpp"

namespace folvex {
namespace {

using Text = std::span<const std::uint8_t>;

// What the drivers skip as blanks (C's isspace, in the C locale).
bool isBlank(std::uint8_t b) {
  // The range runs from 9 to 13: tab, newline, vertical tab, form feed and carriage return.
  return b == ' ' || (b >= '\t' && b <= '\r');
}

Text skipBlanks(Text text) {
  std::size_t n = 0;
  while (n < text.size() && isBlank(text[n])) {
    ++n;
  }
  return text.subspan(n);
}

bool startsWith(Text text, std::string_view prefix) {
  // The size test must come first, since std::equal would read past the end of a shorter text.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, std::uint8_t b) {
           return static_cast<std::uint8_t>(a) == b;
         });
}

bool contains(Text text, std::string_view part) {
  return std::search(
             text.begin(), text.end(), part.begin(), part.end(), [](std::uint8_t a, char b) {
               return a == static_cast<std::uint8_t>(b);
             }) != text.end();
}

// The keyword after a driver's prefix ("pdf:", "dvipdfmx:") and its blanks: its letters.
std::string_view keywordAfter(Text text, std::string_view prefix) {
  // Needs a text that starts with prefix, as both callers have checked; subspan must not begin
  // past the end.
  text = skipBlanks(text.subspan(prefix.size()));
  std::size_t n = 0;
  while (n < text.size() &&
         ((text[n] >= 'a' && text[n] <= 'z') || (text[n] >= 'A' && text[n] <= 'Z'))) {
    ++n;
  }
  // A view into the text's own bytes, valid only as long as they are. From "pdf: docinfo <<" it is
  // "docinfo"; with no letter there it is empty and matches no table entry.
  return {reinterpret_cast<const char*>(text.data()), n};
}

constexpr std::string_view kDocumentKeywords[] = {"docinfo",
                                                  "docview",
                                                  "tounicode",
                                                  "mapline",
                                                  "mapfile",
                                                  "majorversion",
                                                  "minorversion",
                                                  "trailerid",
                                                  "encrypt",
                                                  "pageresources"};
constexpr std::string_view kObjectKeywords[] = {"obj", "object", "stream", "fstream", "put"};
// dvipdfmx's names for the page a special stands on, and for places on it.
constexpr std::string_view kPageNames[] = {
    "@thispage", "@prevpage", "@nextpage", "@xpos", "@ypos", "@resources"};

template <std::size_t N>
bool isOneOf(std::string_view word, const std::string_view (&words)[N]) {
  // Whole words only, so "objx" does not pass for "obj".
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

}  // namespace

bool isSetupSpecial(Text text) {
  text = skipBlanks(text);
  if (startsWith(text, "header=") || startsWith(text, "!") || startsWith(text, "papersize=")) {
    return true;
  }
  if (startsWith(text, "dvipdfmx:")) {
    return keywordAfter(text, "dvipdfmx:") == "config";
  }
  if (!startsWith(text, "pdf:")) {
    return false;
  }
  const std::string_view keyword = keywordAfter(text, "pdf:");
  if (isOneOf(keyword, kDocumentKeywords)) {
    return true;
  }
  // A page name anywhere in the text keeps the special on its page: "pdf:put @resources" is no
  // setup special, while "pdf:docinfo" has returned true above whatever follows it.
  return isOneOf(keyword, kObjectKeywords) &&
         std::none_of(std::begin(kPageNames), std::end(kPageNames), [text](std::string_view name) {
           return contains(text, name);
         });
}

std::vector<InputSpecial> findSetupSpecials(DviReader& in, std::int64_t bodyStart,
                                            const PlainCommands& view,
                                            const CommandLengths& lengths) {
  std::vector<InputSpecial> found;
  // The result is ignored: a scan that ends early, at a damaged command say, leaves what was found
  // before it.
  scanPageSpecials(
      in, bodyStart, view, lengths, [&](std::int64_t pos, std::size_t length, Text text) {
        if (isSetupSpecial(text)) {
          found.push_back({pos, static_cast<std::int64_t>(length)});
        }
      });
  return found;
}

}  // namespace folvex
