#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/options.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "os/files.hpp"

namespace folvex {

// Applies the extension rule: ".dvi" is added to a name whose last component has no '.'
// after its first character.
std::string completeFileName(std::string_view argument);

// How much of a run's cleaning up is done: all of it for a run in-process, in tests and under the
// fuzzer; what only gives memory back is left to the exit when the process ends with the run.
enum class Teardown { kFull, kLeaveToExit };

// The files of one run: the input, opened as soon as its name is met, and the output, opened once
// the command line is complete. The standard output stream is passed in, so that a whole run can
// take place in-process, in tests and under the fuzzer.
class RunFiles final : public FileNameHandler {
 public:
  RunFiles(std::FILE* standardOutput, std::FILE* err, Teardown teardown = Teardown::kFull,
           InputOptions inputOptions = {})
      : standardOutput_(standardOutput),
        err_(err),
        teardown_(teardown),
        inputOptions_(inputOptions) {}

  // The first file name is the input, which is opened here; a later one names the output.
  void acceptFileName(RunSettings& settings, std::string_view argument) override;
  // Opens the final output, writes the banner and the "%s -> %s" line where they are due.
  void finishCommandLine(const RunSettings& settings) override;

  // Both exist once finishCommandLine has returned.
  DviReader& input() { return *input_; }
  DviWriter& output() { return *output_; }

 private:
  // Whether the open file fd is the input, or may be: where the system cannot tell, a file on
  // disk counts as the input.
  bool mayBeInput(int fd) const;

  std::FILE* standardOutput_;
  std::FILE* err_;
  Teardown teardown_;
  InputOptions inputOptions_;
  std::optional<DviReader> input_;
  os::FileId inputId_;
  std::optional<DviWriter> output_;
};

}  // namespace folvex
