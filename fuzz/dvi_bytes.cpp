#include "fuzz/dvi_bytes.hpp"

#include "dvi_in/dvi_format.hpp"

namespace folvex::fuzz {

std::optional<Trailer> findTrailer(std::span<const std::uint8_t> file) {
  const std::size_t length = file.size();
  if (length < 13) {
    return std::nullopt;
  }
  std::size_t q = length - 3;
  while (q >= 10 && !((file[q] == 2 || file[q] == 3) && file[q + 1] == kTrailerFill &&
                      file[q + 2] == kTrailerFill)) {
    --q;
  }
  if (q < 10) {
    return std::nullopt;
  }
  // The postamble may lie anywhere, even behind the trailer: the program reads what is there.
  const std::int64_t post = signedQuad(file, q - 4);
  if (post < -1 || post > static_cast<std::int64_t>(length)) {
    return std::nullopt;
  }
  return Trailer{q - 4, post, file[q]};
}

}  // namespace folvex::fuzz
