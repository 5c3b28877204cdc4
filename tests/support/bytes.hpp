// Small pieces for tests that compare byte strings: text as bytes, parts joined, ranges cut out.

#ifndef FOLVEX_TESTS_SUPPORT_BYTES_HPP_
#define FOLVEX_TESTS_SUPPORT_BYTES_HPP_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "support/dvi_builder.hpp"

namespace folvex::test {

// The characters of text, one byte each.
Bytes bytesOf(std::string_view text);

// The parts one after the other.
Bytes concat(std::initializer_list<Bytes> parts);

// count bytes from `from` on, and the bytes from `from` up to `to`; both must lie inside bytes.
Bytes slice(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t count);
Bytes between(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to);

// A special's text that gives one byte at a time, as a text read a window at a time through a
// reader's blocks may come at worst.
class ByteAtATime {
 public:
  explicit ByteAtATime(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> from(std::uint64_t offset) const {
    return bytes_.subspan(static_cast<std::size_t>(offset), 1);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_BYTES_HPP_
