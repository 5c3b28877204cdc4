#pragma once

// Where colour specials may stand, found without walking a page: the text of every one holds
// "color" or "background", so a page that starts after the last of these words in the input
// holds none, and a run need not walk it for its colours. The same for the definitions one page
// makes for others (page_definitions.hpp): every one holds "pdf:" or "setglobal".

#include <cstddef>
#include <cstdint>
#include <span>

namespace folvex {

inline constexpr std::size_t kNoColourWord = ~std::size_t{0};

// The offset of the last "color" or "background" in bytes; kNoColourWord when neither stands
// there. Sixteen places at a time, by their first letter and the one four or nine places on,
// which text seldom has; only where both match is the word compared.
std::size_t lastColourWord(std::span<const std::uint8_t> bytes);
// The same, a place at a time: the definition, and what builds without SSE2 use.
std::size_t lastColourWordBytewise(std::span<const std::uint8_t> bytes);

// The last colour word, and the last word of either kind ("pdf:", "setglobal" too), in one pass
// from the end where the last word is a colour word. kNoColourWord for none.
struct LastWords {
  std::size_t colour = kNoColourWord;
  std::size_t any = kNoColourWord;
  bool operator==(const LastWords&) const = default;
};
LastWords lastSpecialWords(std::span<const std::uint8_t> bytes);
LastWords lastSpecialWordsBytewise(std::span<const std::uint8_t> bytes);

// The offset of the first "pdf:" in bytes, which every dvipdfmx form's first special holds;
// kNoColourWord for none: for pages placed at an offset that are not walked for their specials
// anyway. Sixteen places at a time; and one at a time.
std::size_t firstPdfWord(std::span<const std::uint8_t> bytes);
std::size_t firstPdfWordBytewise(std::span<const std::uint8_t> bytes);

}  // namespace folvex
