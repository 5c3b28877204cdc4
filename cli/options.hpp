#pragma once

#include "cli/driver.hpp"

namespace folvex {

// Applies the command line to run, left to right; file names go to acceptFileName. Returns only
// when the whole command line was accepted.
void parseCommandLine(Run& run, int argc, const char* const* argv);

}  // namespace folvex
