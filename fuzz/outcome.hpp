#pragma once

// The rules a finished run must keep, whatever its input: what it may leave on the error stream
// and in its output for each way it can end, and what it must leave alone.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/case_format.hpp"
#include "fuzz/sandbox.hpp"

namespace folvex::fuzz {

// What a run left: its exit status, its error stream, and the verdicts on both places the
// output can go.
struct Outcome {
  int status = 0;
  ErrCapture err;
  std::string fifoVerdict;
  std::int64_t fifoBytes = 0;
  bool fifoFailed = false;
  std::string stdoutVerdict;
  std::int64_t stdoutBytes = 0;
  bool stdoutFailed = false;
  const std::vector<std::uint8_t>* fifoOutput = nullptr;
  const std::vector<std::uint8_t>* stdoutOutput = nullptr;
};

// Checks every rule that applies to how the run ended; on a violation prints the case and what
// it saw, and aborts. freeFdBefore: lowestFreeFd() before the run.
void checkOutcome(const FuzzCase& c, const Outcome& o, const Sandbox& box, int freeFdBefore);

}  // namespace folvex::fuzz
