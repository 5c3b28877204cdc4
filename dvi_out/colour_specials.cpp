#include "dvi_out/colour_specials.hpp"

namespace folvex {

void PageColours::take(const ColourSpecial& c, std::int64_t text) {
  // A text lies in the input, whose positions fit 32 bits.
  const Colour colour{text + static_cast<std::int64_t>(c.spec),
                      static_cast<std::uint32_t>(c.length)};
  switch (c.kind) {
    case ColourSpecial::kPush:
      pushes.push_back(colour);
      break;
    case ColourSpecial::kPop:
      if (!pushes.empty()) {
        pushes.pop_back();
      } else if (!reset) {
        ++pops;  // on an empty stack, dvips's pop does nothing
      }
      break;
    case ColourSpecial::kGlobal:
      reset = true;
      global = colour;
      pushes.clear();
      pops = 0;
      break;
    case ColourSpecial::kBackground:
      hasBackground = true;
      background = colour;
      break;
    case ColourSpecial::kNone:
      break;
  }
}

}  // namespace folvex
