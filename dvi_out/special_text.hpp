#pragma once

// The text of a special, read as the DVI drivers read it: blanks skipped, keywords compared,
// names looked for. One home for these, so that the colour specials and the setup specials are
// read alike. A text is held whole, or comes a window at a time from an input read in blocks, so
// that a special of any length is read in the memory of one window. A text type gives
//
//   std::uint64_t size() const;
//   std::span<const std::uint8_t> from(std::uint64_t offset);
//
// where from() holds the bytes from offset on that are at hand, at least one for an offset below
// size(); the span is good until the next call.

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace folvex {

template <class T>
concept SpecialText = requires(T& t, std::uint64_t offset) {
  { t.size() } -> std::convertible_to<std::uint64_t>;
  { t.from(offset) } -> std::convertible_to<std::span<const std::uint8_t>>;
};

// What the drivers skip as blanks (C's isspace, in the C locale).
constexpr bool isBlank(std::uint8_t b) {
  return b == ' ' || (b >= '\t' && b <= '\r');
}

// What dvips skips as blanks in a colour special: every byte that is at most ' ' as a signed
// char, 0 to 32 and 128 to 255.
constexpr bool isDvipsBlank(std::uint8_t b) {
  return b <= ' ' || b >= 0x80;
}

// A text held whole.
class WholeText {
 public:
  explicit WholeText(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> from(std::uint64_t offset) const {
    return bytes_.subspan(static_cast<std::size_t>(offset));
  }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The offset of the first NUL in bytes; their size where none is. Eight bytes at a time: a
// colour's text is short, and a call would cost more than the look.
inline std::size_t firstNul(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  std::size_t k = 0;
  for (; k + 8 <= bytes.size(); k += 8) {
    std::uint64_t v;
    std::memcpy(&v, bytes.data() + k, 8);
    // The high bit of each byte that is zero, and of no other.
    const std::uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);
    if (zero != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(zero)
                                                                 : std::countl_zero(zero);
      return k + static_cast<std::size_t>(bit / 8);
    }
  }
  while (k < bytes.size() && bytes[k] != 0) {
    ++k;
  }
  return k;
}

// The offset of the first byte from at on for which skip is false; the size when there is none.
template <SpecialText Text, class Skip>
std::uint64_t skipWhile(Text& text, std::uint64_t at, Skip skip) {
  while (at < text.size()) {
    const std::span<const std::uint8_t> bytes = text.from(at);
    std::size_t n = 0;
    while (n < bytes.size() && skip(bytes[n])) {
      ++n;
    }
    if (n < bytes.size()) {
      return at + n;
    }
    at += n;
  }
  return at;
}

// The offset of the first byte from at on that is not a blank; the size when there is none.
template <SpecialText Text>
std::uint64_t skipBlanks(Text& text, std::uint64_t at) {
  return skipWhile(text, at, isBlank);
}

// The first part of a text, up to size.
template <SpecialText Text>
class TextPart {
 public:
  TextPart(Text& text, std::uint64_t size) : text_(text), size_(size) {}
  std::uint64_t size() const { return size_; }
  std::span<const std::uint8_t> from(std::uint64_t offset) {
    const std::span<const std::uint8_t> bytes = text_.from(offset);
    return bytes.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size_ - offset)));
  }

 private:
  Text& text_;
  std::uint64_t size_;
};

// Whether word stands at offset at.
template <SpecialText Text>
bool hasWordAt(Text& text, std::uint64_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) {
    return false;
  }
  for (std::size_t k = 0; k < word.size();) {
    const std::span<const std::uint8_t> bytes = text.from(at + k);
    for (std::size_t i = 0; i < bytes.size() && k < word.size(); ++i, ++k) {
      if (bytes[i] != static_cast<std::uint8_t>(word[k])) {
        return false;
      }
    }
  }
  return true;
}

// The letters (a to z, A to Z) from offset at on, when there are at most kMaxLetters of them;
// otherwise, or when there are none, an empty word: no keyword a driver knows is that long.
inline constexpr std::size_t kMaxLetters = 16;
struct Letters {
  char text[kMaxLetters] = {};
  std::size_t length = 0;
  std::string_view word() const { return {text, length}; }
};
template <SpecialText Text>
Letters lettersAt(Text& text, std::uint64_t at) {
  Letters letters;
  while (at < text.size()) {
    const std::uint8_t b = text.from(at)[0];
    if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))) {
      break;
    }
    if (letters.length == kMaxLetters) {
      return {};
    }
    letters.text[letters.length++] = static_cast<char>(b);
    ++at;
  }
  return letters;
}

// Whether any of names stands anywhere in the text from offset at on. Every name begins with
// first, by which candidates are found.
template <SpecialText Text>
bool containsAny(Text& text, std::uint64_t at, std::span<const std::string_view> names,
                 char first) {
  while (at < text.size()) {
    const std::span<const std::uint8_t> bytes = text.from(at);
    std::size_t n = 0;
    while (n < bytes.size() && bytes[n] != static_cast<std::uint8_t>(first)) {
      ++n;
    }
    at += n;
    if (n == bytes.size()) {
      continue;
    }
    for (const std::string_view name : names) {
      if (hasWordAt(text, at, name)) {
        return true;
      }
    }
    ++at;
  }
  return false;
}

}  // namespace folvex
