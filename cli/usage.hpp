#pragma once

#include <string>
#include <string_view>

#include "cli/version.hpp"

namespace folvex {

// Begins with an empty line, as the program's first words on the error stream.
inline constexpr std::string_view kBanner =
    "\nThis is folvex " FOLVEX_VERSION ", which selects and arranges the pages of DVI files\n";

// What --version writes: the name and version, and the licence.
inline constexpr std::string_view kVersionText =
    "folvex " FOLVEX_VERSION
    "\n"
    "Copyright (c) 2026 the folvex authors. MIT License: free software, no warranty.\n";

// The banner and the eight lines of the usage text, without the newline that ends the last.
std::string usageText();

// Ends the run with the banner and the usage text.
[[noreturn]] void usage();

}  // namespace folvex
