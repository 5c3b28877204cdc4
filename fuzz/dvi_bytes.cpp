#include "fuzz/dvi_bytes.hpp"

#include "dvi_in/dvi_format.hpp"

namespace folvex::fuzz {

std::optional<Trailer> findTrailer(std::span<const std::uint8_t> file) {
  const std::size_t length = file.size();
  if (length < 13) {
    return std::nullopt;
  }
  std::size_t q = length - 3;
  while (q >= 10 &&
         !(file[q] == kDviId && file[q + 1] == kTrailerFill && file[q + 2] == kTrailerFill)) {
    --q;
  }
  if (q < 10) {
    return std::nullopt;
  }
  const std::uint32_t post = bigEndian(file, q - 4, 4);
  if (post > q - 4) {
    return std::nullopt;
  }
  return Trailer{q - 4, post};
}

}  // namespace folvex::fuzz
