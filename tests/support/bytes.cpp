/*
 * Cuts and joins byte strings by copying, so each result owns its bytes and outlives its source. A
 * range given by its ends becomes a start and a length: 3 to 7 is 4 bytes from 3.
 */
#include "support/bytes.hpp"

namespace folvex::test {

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Bytes slice(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t count) {
  const auto first = bytes.subspan(from, count);
  return Bytes(first.begin(), first.end());
}

Bytes between(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
  return slice(bytes, from, to - from);
}

}  // namespace folvex::test
