// The colours each page of a DVI file starts in, worked out a second way, sharing no code with
// the program: for the models of the tests and of the fuzz harness. dvips's rules, as checked
// with dvips: blanks are skipped (every byte up to ' ' as a signed char, NUL included), and the
// rest is read up to its first NUL; "color" is followed (after blanks) by "push" and a
// colour, by "pop", or by a global colour that empties the stack; a pop of an empty stack does
// nothing; "background" and a colour sets the page's background until the next one, and without
// a colour is nothing. The global colour starts as "Black", the background as none.

#ifndef FOLVEX_TESTS_SUPPORT_COLOUR_MODEL_HPP_
#define FOLVEX_TESTS_SUPPORT_COLOUR_MODEL_HPP_

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace folvex::test {

struct ColourModelState {
  std::vector<std::string> stack;  // bottom first
  std::string global = "Black";
  std::optional<std::string> background;
  bool operator==(const ColourModelState&) const = default;
};
void PrintTo(const ColourModelState& s, std::ostream* os);

// The texts of the specials of the page whose body starts at body, in order, up to its eop or
// the first command that is no page command or does not lie whole in bytes. fixedLength gives
// the length of every command of fixed length, 0 for the others.
std::vector<std::string> pageSpecialTexts(std::span<const std::uint8_t> bytes, std::int64_t body,
                                          const std::array<std::uint8_t, 256>& fixedLength);

// The state after the specials with these texts, from state s.
ColourModelState afterSpecials(ColourModelState s, const std::vector<std::string>& texts);

// The specials, whole commands, that turn state from into state to, fewest first: pops down to
// the bottom part both stacks share (none where the global colours differ), the global colour,
// pushes, then the background ("background gray 1" for none).
std::vector<std::uint8_t> colourChange(const ColourModelState& from, const ColourModelState& to);

// The states at each page's bop, worked out as far as they are asked for.
class ColourModel {
 public:
  ColourModel(std::span<const std::uint8_t> bytes, std::vector<std::int64_t> bops,
              const std::array<std::uint8_t, 256>& fixedLength);
  // The state at the bop of page k (0-based); at the page count, after the last page.
  ColourModelState at(std::size_t k);

 private:
  std::span<const std::uint8_t> bytes_;
  std::vector<std::int64_t> bops_;
  const std::array<std::uint8_t, 256>& fixedLength_;
  std::vector<ColourModelState> states_;
};

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_COLOUR_MODEL_HPP_
