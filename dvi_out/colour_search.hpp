#pragma once

// Where colour specials may stand, found without walking a page: the text of every one holds
// "color" or "background", so a page that starts after the last of these words in the input
// holds none, and a run need not walk it for its colours.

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

}  // namespace folvex
