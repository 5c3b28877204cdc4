#ifndef FOLVEX_TESTS_SUPPORT_SINGLE_PAGE_HPP_
#define FOLVEX_TESTS_SUPPORT_SINGLE_PAGE_HPP_

#include "support/dvi_builder.hpp"

namespace folvex::test {

// Converts a one-page file with `folvex -q` in-process, file to file, and expects the output
// page to hold exactly body between its push and its pop. Long bodies are compared without a
// dump of their bytes on failure.
void expectSinglePageBody(const DviFixture& input, const Bytes& body);

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_SINGLE_PAGE_HPP_
