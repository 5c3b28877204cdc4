/*
 * Steps through an output command by command, using each command's length to find the next. The
 * push depth decides where bytes go: those outside a push join the page's head, and an outermost
 * push and its pop enclose one placement, nested pairs included. A byte other than bop between
 * pages ends the walk.
 */
#include "support/output_pages.hpp"

#include <gtest/gtest.h>

#include "dvi_in/dvi_format.hpp"
#include "support/bytes.hpp"

namespace folvex::test {

void PrintTo(const OutputPage& p, std::ostream* os) {
  *os << "head of " << p.head.size() << " bytes, " << p.placed.size() << " placements";
}

std::vector<OutputPage> outputPages(const Bytes& out) {
  std::vector<OutputPage> pages;
  std::size_t pos = pre_field::comment + 13;  // past the preamble and its "folvex output"
  while (pos < out.size() && out[pos] == op::bop) {
    pos += kBopLength;
    OutputPage page;
    int depth = 0;
    std::size_t bodyStart = 0;
    while (pos < out.size() && out[pos] != op::eop) {
      const std::uint8_t c = out[pos];
      std::size_t length = 1;
      if (c == op::xxx1) {
        // Opcode, length byte and text: a length byte of 5 makes 7 bytes.
        length = 2 + std::size_t{out[pos + 1]};
      } else if (c == op::xxx4) {
        length = 5 + readUnsigned(out, pos + 1, 4);
      } else if (c == op::right4 || c == op::down4) {
        length = 5;
      } else if (c == op::dir) {
        length = 2;  // in the output of a file whose trailer says 3, which alone may hold it
      } else if (c != op::push && c != op::pop && c >= 128) {
        ADD_FAILURE() << "unexpected byte " << int{c} << " at " << pos;
        return pages;
      }
      if (c == op::push && depth++ == 0) {
        bodyStart = pos + 1;
        // The offsets, five bytes apiece, are left out of the placement.
        while (bodyStart < out.size() &&
               (out[bodyStart] == op::right4 || out[bodyStart] == op::down4)) {
          bodyStart += 5;
        }
      } else if (c == op::pop && --depth == 0) {
        page.placed.push_back(between(out, bodyStart, pos));
      } else if (depth == 0) {
        page.head.insert(page.head.end(),
                         out.begin() + static_cast<std::ptrdiff_t>(pos),
                         out.begin() + static_cast<std::ptrdiff_t>(pos + length));
      }
      pos += length;
    }
    // Steps over eop. A page whose bytes ran out before it is still added, as the last.
    ++pos;
    pages.push_back(page);
  }
  return pages;
}

}  // namespace folvex::test
