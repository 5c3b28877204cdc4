// What the program prints at the start of a run and for a command line it cannot use, written
// out here rather than taken from the program, so that a change on either side shows. Only the
// version is the project's, from CMakeLists.txt, as the program's is.

#ifndef FOLVEX_TESTS_SUPPORT_EXPECTED_TEXT_HPP_
#define FOLVEX_TESTS_SUPPORT_EXPECTED_TEXT_HPP_

#include "cli/version.hpp"

namespace folvex::test {

// The line before the file names, blank line included.
inline constexpr const char* kBannerLine =
    "\nThis is folvex " FOLVEX_VERSION ", which selects and arranges the pages of DVI files\n";

// The message usage() throws; on the error stream a newline follows it.
inline constexpr const char* kUsageText =
    "\nThis is folvex " FOLVEX_VERSION
    ", which selects and arranges the pages of DVI files\n"
    "Usage:  folvex [options] input[.dvi] [output]\n"
    "where options are:\n"
    "    [-f n] first page printed     [-l n] last page printed\n"
    "    [-n n] print at most n pages  \n"
    "    [-i {n1..n2 | n3}[,...]] include pages\n"
    "    [-x {n1..n2 | n3}[,...]] exclude pages\n"
    "    [-q] quiet mode               [-r] reverse pages\n"
    "    [-m modulo:pagespecs]";

// What --version writes on the standard output.
inline constexpr const char* kVersionText =
    "folvex " FOLVEX_VERSION
    "\n"
    "Copyright (c) 2026 the folvex authors. MIT License: free software, no warranty.\n";

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_EXPECTED_TEXT_HPP_
