#pragma once

// The rules a finished run must keep, whatever its input: what it may leave on the error stream
// and in its output for each way it can end, and what it must leave alone.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/case_format.hpp"
#include "fuzz/model.hpp"
#include "fuzz/sandbox.hpp"

namespace folvex::fuzz {

// Where a run's output must go.
enum class Destination { kNowhere, kStdout, kFifo, kFile, kFull };

// What a run left: its exit status, its error stream, and the verdicts on its output.
struct Outcome {
  int status = 0;
  ErrCapture err;
  Destination destination = Destination::kNowhere;
  std::string file;              // for kFile: where the output is found
  std::int64_t outputBytes = 0;  // what reached the destination
  bool outputFailed = false;     // it is not a valid beginning of a DVI file
  std::string outputVerdict;     // empty when it is one complete, valid DVI file
  std::string modelVerdict;      // empty when it is what the model expects
  std::int64_t strayBytes = 0;   // output that went anywhere else
  bool refused = false;          // the destination refused a write
  std::string information;       // what standard output got from --help or --version
};

// Checks every rule that applies to how the run ended, against the model's prediction where it
// has one; on a violation prints the case and what it saw, and aborts. freeFdBefore:
// lowestFreeFd() before the run.
void checkOutcome(const FuzzCase& c, const Prediction& p, const Outcome& o, const Sandbox& box,
                  int freeFdBefore);

}  // namespace folvex::fuzz
