#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "cli/numbers.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/dvi_writer.hpp"

namespace folvex {

// The state of one run, from the command line on. Streams are passed in, so that a whole run
// can take place in-process, in tests and under the fuzzer.
struct Run {
  Run(std::FILE* standardOut, std::FILE* errorStream)
      : standardOutput(standardOut), err(errorStream) {}

  RunSettings settings = initSettings();
  std::int32_t lastUnit = kInitialUnit;
  std::FILE* standardOutput;
  std::FILE* err;
  std::unique_ptr<DviReader> input;
  dev_t inputDevice = 0;
  ino_t inputInode = 0;
  std::unique_ptr<DviWriter> output;  // set by finishCommandLine
};

// Applies the extension rule: ".dvi" is added to a name whose last component has no '.'
// after its first character.
std::string completeFileName(std::string_view argument);

// The first file name is the input, which is opened here; a later one names the output.
void acceptFileName(Run& run, std::string_view argument);

// Opens the final output, writes the banner and the "%s -> %s" line where they are due.
void finishCommandLine(Run& run);

// A whole run: the command line, the input structure and the output. Returns the exit status.
int runMain(int argc, const char* const* argv, std::FILE* standardOutput, std::FILE* err);

}  // namespace folvex
