#ifndef FOLVEX_TESTS_SUPPORT_SINGLE_PAGE_HPP_
#define FOLVEX_TESTS_SUPPORT_SINGLE_PAGE_HPP_

#include <cstddef>

#include "support/dvi_builder.hpp"

namespace folvex::test {

// Lays out a one-page file as `folvex -q` does, read from a file in blocks of readBlock bytes (with
// read(), and again through a mapping in windows of that size) and written through a buffer of
// writeBuffer bytes, and expects the output page to hold exactly body
// between its push and its pop. Long bodies are compared without a dump of their bytes on failure.
void expectSinglePageBody(const DviFixture& input, const Bytes& body, std::size_t readBlock,
                          std::size_t writeBuffer);

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_SINGLE_PAGE_HPP_
