#pragma once

#include <cstdio>

#include "cli/fast_paths.hpp"
#include "cli/run_files.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_in/postamble.hpp"

namespace folvex {

// The input phase: the postamble and page directory, with the layout's two steps at their fixed
// points in between; the rest of the run reads what it returns and never changes it.
InputStructure readInputStructure(DviReader& in, RunSettings& settings);

// A whole run: the command line, the input structure, and the layout with the output. Returns
// the exit status.
int runMain(int argc, const char* const* argv, std::FILE* standardOutput, std::FILE* err,
            Teardown teardown = Teardown::kFull, const FastPaths& fast = {});

}  // namespace folvex
