#pragma once

#include <string_view>

namespace folvex {

// Begins with an empty line, as the program's first words on the error stream.
inline constexpr std::string_view kBanner =
    "\nThis is folvex 1.0, which selects and arranges the pages of DVI files\n";

// Ends the run with the banner and the usage text.
[[noreturn]] void usage();

}  // namespace folvex
